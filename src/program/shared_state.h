#pragma once
// Program-wide variables shared by the stops, install and uninstall.
#include <string>

extern std::string LordDir;
extern std::string StartDir;
extern std::string SysopFirst;
extern std::string SysopLast;
extern std::string BbsName;
extern std::string BbsType;
extern bool UninstallDone;

/*
 * Holds the shared settings, empty until set, and the flag that arms ExitCleanup.
 */
#include "program/shared_state.h"

std::string LordDir;
std::string StartDir;
std::string SysopFirst;
std::string SysopLast;
std::string BbsName;
std::string BbsType;
bool UninstallDone = false;

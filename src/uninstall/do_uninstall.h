/*
 * Declares the uninstall, which ends the program itself, so control never returns.
 */
#pragma once
[[noreturn]] void DoUninstall();

/*
 * Ends the program itself, so nothing after the call runs.
 */
#pragma once
[[noreturn]] void DoInstall();

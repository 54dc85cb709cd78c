#pragma once
// Confinement by the kernel (Linux's Landlock): once the program knows the
// folders it may work in, it gives up every file access outside them, every
// program start and every TCP connection, so that a fault no test has found
// still cannot reach a file elsewhere.
#include <cstdint>
#include <string>
#include <vector>

// The Landlock ABI version the kernel offers, 0 where it has none (too old,
// disabled, or refused).
int ConfinementAbi();

// What ConfineToFolders did.
enum class Confinement { Confined, Unavailable, TurnedOff };

// Refuses the process, from now on, to read, write, create, remove or
// rename anything but beneath `roots` (folders held open, by their host
// handles), to execute
// any file, and, where the kernel can, to bind or connect TCP sockets, to
// reach abstract sockets and to signal other processes. Files already open
// (the terminal) keep what they were opened for. Where the kernel has no
// Landlock, or the setting KMSETUP_CONFINE=off asks so (for tests that show
// what an unconfined run would do), the run goes on unconfined.
Confinement ConfineToFolders(const std::vector<std::intptr_t>& roots);

// "Landlock ABI 6" or "not available" or "turned off (KMSETUP_CONFINE=off)".
std::string ConfinementSummary();

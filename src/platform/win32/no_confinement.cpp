// Windows has no confinement a program can ask for itself without rights
// (nothing like Landlock): the run is never confined.
#include "platform/host/confinement.h"

int ConfinementAbi() { return 0; }

Confinement ConfineToFolders(const std::vector<std::intptr_t>&) { return Confinement::Unavailable; }

std::string ConfinementSummary() { return "not available on Windows"; }

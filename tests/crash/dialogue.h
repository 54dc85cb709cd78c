#pragma once
// A whole install or uninstall typed into the real binary in the harness,
// one answer as each prompt appears, with a hook before each answer.
#include <cstddef>
#include <functional>
#include <vector>

#include "e2e/harness.h"

namespace crash {

struct Step {
  const char* prompt;  // the text on the screen that asks for the step
  const char* keys;    // what the sysop types
};

// The menu key and every answer up to the key at the MORE pause, the last step.
// The install enters C:\LORD and the sysop Sysop Tester of Example BBS, DOORSYS.
std::vector<Step> InstallDialogue();
std::vector<Step> UninstallDialogue();

// Types each step once its prompt is on the screen; `before(i)` runs first.
// Stops when the program ends or a prompt does not come; the number of
// steps typed.
std::size_t PlayDialogue(Session& s, const std::vector<Step>& steps,
                         const std::function<void(std::size_t)>& before = nullptr);

}  // namespace crash

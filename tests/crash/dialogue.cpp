/*
 * Plays a scripted install or uninstall against a running session. A list of prompt and answer
 * pairs goes to PlayDialogue, which waits for each prompt, runs the hook with the step's index,
 * then types the answer. The count it returns tells a finished run from one that stopped early.
 */
#include "crash/dialogue.h"

#include <chrono>

#include "e2e/host_folder.h"

namespace crash {

std::vector<Step> InstallDialogue() {
  return {{kMenuText, "I"},
          {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
          {"Enter your first name (Sysop):", "Sysop\r"},
          {"Enter your last name (Sysop):", "Tester\r"},
          {"Enter name of BBS:", "Example BBS\r"},
          {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
          {"<MORE>", " "}};
}

std::vector<Step> UninstallDialogue() { return {{kMenuText, "U"}, {"<MORE>", " "}}; }

std::size_t PlayDialogue(Session& s, const std::vector<Step>& steps, const std::function<void(std::size_t)>& before) {
  std::size_t typed = 0;
  for (const Step& step : steps) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() < deadline) {
      asked = s.WaitForText(step.prompt, 20);
      // The screen is looked at before the program's state, so a prompt already shown still gets
      // its answer.
      if (!asked && !s.Running()) return typed;
    }
    if (!asked) return typed;
    if (before) before(typed);
    s.Type(step.keys);
    ++typed;
  }
  return typed;
}

}  // namespace crash

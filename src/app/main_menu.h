#pragma once
// The start screen and its key loop; never returns.
[[noreturn]] void MainMenu();

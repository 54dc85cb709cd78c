#pragma once
// The PC's sixteen text colours on an ANSI terminal. The PC numbers blue
// before red, ANSI red before blue: swapping the two is its own inverse, so
// one table serves both ways.

constexpr int kAnsiOfPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The terminal's palette index 0..15 (SGR 30-37, 90-97) of a PC colour 0..15.
constexpr int AnsiIndexOfPcColour(int pc_colour) { return (pc_colour & 8) | kAnsiOfPcColour[pc_colour & 7]; }
// The PC colour of a palette index 0..15.
constexpr int PcColourOfAnsiIndex(int index) { return AnsiIndexOfPcColour(index); }

#pragma once
// The terminal's character set: UTF-8, or code page 437 as BBS terminals
// speak it, byte for byte.
enum class TerminalCharset { Utf8, Cp437 };

// The choice from a KMSETUP_CHARSET value ("cp437", "ibm437", "utf-8",
// "utf8" in any case; null or anything else: no choice) and the locale's
// codeset (IBM437 or CP437 in any case mean code page 437; null: unknown).
// The setting wins; UTF-8 where neither says code page 437.
TerminalCharset ChooseCharset(const char* setting, const char* codeset);

// The locale's codeset for character types, from the environment as the C
// library reads it; where the locale is not installed, the part of its name
// after the dot (en_US.IBM437). Null when neither tells.
const char* HostCodeset();

// ChooseCharset of $KMSETUP_CHARSET and the host's codeset.
TerminalCharset HostTerminalCharset();

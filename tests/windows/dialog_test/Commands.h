// The commands that the test runner sends, one line each, fields split by tabs:
//
//   drop ADDRESS HOLD PATH...    drops PATH... on the box and reports what
//                                the box showed. HOLD "-" holds nothing open;
//                                "exclusive" holds the first file open, shared
//                                with nobody, while the drop is handled, and
//                                "shared" holds it open as a reader that lets
//                                everyone else read and write it
//   drop-during-run ADDRESS PATH_A PATH_B
//                                drops PATH_A, and PATH_B as soon as the run
//                                for PATH_A has begun
//   minimise                     minimises the dialog, has it paint and
//                                restores it; answers "iconic 1|0" (it was
//                                minimised), "icon-erased 1|0" (its paint
//                                erased the icon's background, as only the
//                                minimised window paints) and "restored 1|0"
//   close HOW                    closes the dialog: HOW is "escape" or
//                                "close-box"
//
// ADDRESS is the emulator's IPv4 address for the direct edition and "-" for
// the discovery edition, which finds it by itself. Every answer but close's
// ends with "done". After a drop it is one line per event, then
// "released 1|0" (whether every drop was given back):
//   text TEXT MS       the box's whole text after each change
//   message ID WHO MS  a message the dialog's thread took from its queue;
//                      WHO is box, dialog or other
// MS is when, in milliseconds on the performance counter.
// A command that cannot be carried out is answered with "error WHY".
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Carries out one command line; false once the dialog has been told to close.
bool RunCommand(const std::string& line, HWND dialog, std::FILE* out);

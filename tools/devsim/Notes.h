// The emulator's log of what it does: on stderr, so that it never mixes
// into the status line a front end draws on stdout in the same terminal.
#pragma once

namespace korvane::devsim {

// Set once at start: from then on Note() writes nothing.
void SilenceNotes();

// A line about what is going on, which asks for nothing: the connections,
// the searches, the images written. printf-style, without the line feed.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvane::devsim

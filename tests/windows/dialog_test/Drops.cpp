/*
 * Builds by hand the HDROP that a shell drag would deliver: one block of movable, zeroed global
 * memory holding a DROPFILES header and then the wide names. DropReleased later tells whether the
 * receiver has freed that block.
 */
#include "Drops.h"

#include <shlobj.h>

#include <cstring>

HDROP MakeDrop(const std::vector<std::wstring>& paths) {
    // The names follow the header, each with its zero, then one zero more.
    std::size_t nameChars = 1;
    for (const auto& path : paths) nameChars += path.size() + 1;
    // GHND zeroes the block, so fNC, pt and every terminating zero are already in place. For the
    // paths "a" and "bc", nameChars is 1 + 2 + 3 = 6.
    const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + nameChars * sizeof(wchar_t));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(header + 1);
    for (const auto& path : paths) {
        std::memcpy(names, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        names += path.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

bool DropReleased(HDROP drop) { return GlobalSize(drop) == 0; }

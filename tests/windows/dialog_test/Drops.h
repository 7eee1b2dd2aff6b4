// Drops made the way the shell makes them: a DROPFILES block in global memory.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// A drop of `paths`, in that order, with wide names. The receiver releases it.
HDROP MakeDrop(const std::vector<std::wstring>& paths);

// Whether the drop's memory has been given back (by DragFinish).
bool DropReleased(HDROP drop);

// The dialog's only control: the box that a firmware file is dropped on and
// that shows every step of the update the drop starts.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/win32/Win32DeviceSocket.h"
#include "shell/SubclassedWindow.h"
#include "update/RunStatus.h"
#include "update/UpdateRun.h"

// Room for the first dropped path, its terminating zero included; the
// system cuts a longer path to fit.
constexpr UINT kDropPathChars = 400;

class DropEdit final : public SubclassedWindow, public korvane::RunStatus {
public:
    DropEdit();

    // Each replaces the box's whole text; the window shows the texts and
    // nothing else.
    void OnText(const char16_t* text) override;
    void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) override;

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // Takes the first dropped path and runs the whole update before returning.
    void OnDropFiles(HDROP drop);

    // The image a run reads the file into. Half a megabyte: the window's
    // thread has no room for it on its stack, so it is taken once, with the box.
    struct Image {
        korvane::ImageBuffer bytes;
    };
    const std::unique_ptr<Image> m_image;
    // Lent to every run: each block's message is built at its start.
    korvane::MessageBuffer m_messageBuffer;
    korvane::win32::Win32DeviceSocket m_deviceSocket;
};

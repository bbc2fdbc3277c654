/*
 * Adds four local-media controls to the address page and handles files dropped on the window.
 * createMediaControls makes them as children of the main window, and showMediaControls hides or
 * shows them along with the page. onFilesDropped turns a drop into UTF-8 paths, switches to the
 * address page and hands the paths to a detached worker that calls selectLocalMedia.
 */
#include "app/media_controls.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "commands/local_media.h"
#include "common/ids.h"
#include "common/worker_group.h"
#include "common/texts_media.h"
#include "platform/codepage.h"

namespace {

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_BORDER | BS_DEFPUSHBUTTON;
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;

}  // namespace

const ControlLayout kMediaControls[kMediaControlCount] = {
    {IDC_SUBTITLE_NAME, "static", "", kLabel | SS_ENDELLIPSIS, 20, 253, 320, 15, false},
    {IDC_QUEUE_COUNT, "static", "", kLabel, 20, 278, 42, 18, false},
    {IDC_LOCAL_FOLDER, "button", texts::kFolder, kButton, 65, 270, 60, 30, false},
    {IDC_SUBTITLE, "button", texts::kSubtitleButton, kButton, 195, 270, 60, 30, false},
};

void createMediaControls(HWND window, HFONT font) {
    const HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    for (const ControlLayout& c : kMediaControls) {
        const HWND h =
            CreateWindowExA(0, c.className, c.text, c.style, c.x, c.y, c.width, c.height, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
}

void showMediaControls(HWND window, bool shown) {
    for (const ControlLayout& c : kMediaControls)
        ShowWindow(GetDlgItem(window, c.id), shown ? SW_SHOWNORMAL : SW_HIDE);
}

void onFilesDropped(HWND window, HDROP drop) {
    std::vector<std::string> paths;
    // Passing 0xFFFFFFFF as the index asks for the number of files, not a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    // At most 10000 files are taken from one drop.
    for (UINT i = 0; i < count && i < 10000; ++i) {
        // The length excludes the terminating NUL, so the buffer gets one more unit.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring name(length + 1, L'\0');
        const UINT got = DragQueryFileW(drop, i, name.data(), length + 1);
        // got excludes the NUL, so the string ends exactly at the path.
        name.resize(got);
        paths.push_back(codepage::fromUtf16(
            std::u16string(name.begin(), name.end()), codepage::CodePage::Utf8));
    }
    DragFinish(drop);
    if (paths.empty()) return;
    // The selection shows on the address page: bring it up as a click on its tab would.
    const HWND tabs = GetDlgItem(window, IDC_TABS);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification is sent here by hand for
    // mainWindowProc to show the page.
    if (SendMessageA(tabs, TCM_GETCURSEL, 0, 0) != 0) {
        SendMessageA(tabs, TCM_SETCURSEL, 0, 0);
        NMHDR changed{tabs, static_cast<UINT_PTR>(IDC_TABS), static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageA(window, WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&changed));
    }
    // A dropped folder is listed, and the first video's folder searched for its subtitle, by a
    // worker: the folder may be on a share that answers slowly. Never destroyed, like the
    // push's workers.
    static WorkerGroup* const workers = new WorkerGroup(WorkerGroup::Mode::Detached);
    // paths is copied into the task, so nothing depends on the drop, which is already finished.
    workers->start([paths] { selectLocalMedia(appUi(), paths); });
}

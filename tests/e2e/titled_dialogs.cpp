// Shows one small dialog after another, titled by its arguments, each with a text field that has
// the focus and a default OK button, as the core's file dialogs are answered by the end-to-end
// harness: a dialog ends at once when OK is pressed. Prints each answer on a line of its own
// ("<cancelled>" for a dialog closed another way), so a test can tell a dialog answered by what
// the harness typed from one that closed by itself. Plain Win32: nothing of the product's own.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr WORD kAnswerField = 100;

// A dialog template in memory: the header, then each control on a DWORD boundary.
class DialogTemplate {
public:
    explicit DialogTemplate(const std::wstring& title) {
        put_dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
        put_dword(0);      // extended style
        count_at_ = words_.size();
        words_.push_back(0);  // controls, counted as they are added
        put_rect(0, 0, 220, 60);
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard dialog class
        put_text(title);
        words_.push_back(9);  // font size
        put_text(L"MS Shell Dlg");
    }

    void add(DWORD style, WORD id, WORD class_atom, short x, short y, short cx, short cy, const std::wstring& text) {
        if (words_.size() % 2 != 0) words_.push_back(0);
        put_dword(style | WS_CHILD | WS_VISIBLE);
        put_dword(0);
        put_rect(x, y, cx, cy);
        words_.push_back(id);
        words_.push_back(0xFFFF);
        words_.push_back(class_atom);
        put_text(text);
        words_.push_back(0);  // no creation data
        ++words_[count_at_];
    }

    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void put_dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void put_rect(short x, short y, short cx, short cy) {
        for (short value : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(value));
    }
    void put_text(const std::wstring& text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }

    std::vector<WORD> words_;  // the allocation is DWORD-aligned, and each control is padded to a DWORD
    std::size_t count_at_ = 0;
};

struct Answer {
    std::wstring text;
    bool given = false;
};

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        SetFocus(GetDlgItem(dialog, kAnswerField));
        return FALSE;  // the focus is set
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            auto* answer = reinterpret_cast<Answer*>(GetWindowLongPtrW(dialog, DWLP_USER));
            const HWND field = GetDlgItem(dialog, kAnswerField);
            std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
            answer->text = std::move(text);
            answer->given = true;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        DialogTemplate dialog(argv[i]);
        dialog.add(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kAnswerField, 0x0081, 7, 7, 206, 14, L"");
        dialog.add(BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 0x0080, 109, 39, 50, 14, L"OK");
        dialog.add(BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 0x0080, 163, 39, 50, 14, L"Cancel");
        Answer answer;
        if (DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), nullptr, dialog_proc,
                                    reinterpret_cast<LPARAM>(&answer)) == -1) {
            std::fprintf(stderr, "titled_dialogs: the dialog could not be shown: %lu\n", GetLastError());
            return 2;
        }
        if (answer.given) {
            std::printf("%ls\n", answer.text.c_str());
        } else {
            std::puts("<cancelled>");
        }
        std::fflush(stdout);
    }
    return 0;
}

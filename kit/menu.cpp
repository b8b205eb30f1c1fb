// Menus: the lightbar menu draws its whole inside again after every key and
// lets the painter send only what changed (the old bar and the new one); a
// plain-terminal caller gets a numbered list. Hotkey menus write a text or
// show a display file with the menu's keys armed as stop keys.
#include "zintrak/menu.h"

#include <algorithm>

#include "io/paint.h"
#include "io/screen.h"
#include "kit/typing.h"
#include "zintrak/input.h"
#include "zintrak/output.h"

namespace zintrak {

namespace {

namespace io = zt::io;

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }
bool isLetter(uint8_t c) { return upper(c) >= 'A' && upper(c) <= 'Z'; }

// An item as shown: its text without the marks, and its key (upper case)
// with the key's place in the text.
struct Item {
    std::string text;
    uint8_t key = 0;
    int keyAt = -1;
};

Item parseItem(const std::string& s) {
    Item item;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != '&' && item.keyAt < 0) {
                item.keyAt = static_cast<int>(item.text.size());
                item.key = upper(static_cast<uint8_t>(s[i]));
            }
        }
        item.text += s[i];
    }
    for (std::size_t i = 0; item.keyAt < 0 && i < item.text.size(); ++i) {
        auto c = static_cast<uint8_t>(item.text[i]);
        if (isLetter(c) || (c >= '0' && c <= '9')) {
            item.keyAt = static_cast<int>(i);
            item.key = upper(c);
        }
    }
    return item;
}

// The numbered list of a plain terminal.
int runNumbered(const Menu& menu, const std::vector<Item>& items) {
    const int n = static_cast<int>(items.size());
    WriteLn();
    if (!menu.style.title.empty()) {
        zt::kit::WritePlain(menu.style.title);
        WriteLn();
    }
    for (int i = 0; i < n; ++i) {
        zt::kit::WritePlain(std::to_string(i + 1) + ". " + items[static_cast<std::size_t>(i)].text);
        WriteLn();
    }
    zt::kit::WritePlain("Choice (1-" + std::to_string(n) + ", ESC for none): ");
    std::string typed;
    for (;;) {
        int k = GetKey();
        int value = typed.empty() ? 0 : std::stoi(typed);
        if (k == kKeyEscape) {
            WriteLn();
            return -1;
        }
        if (k == kKeyEnter && value > 0) {
            WriteLn();
            return value - 1;
        }
        if ((k == 8 || k == kKeyDel) && !typed.empty()) {
            typed.pop_back();
            Write("\b \b");
            continue;
        }
        if (k >= '0' && k <= '9') {
            int next = value * 10 + (k - '0');
            if (next == 0 || next > n) continue;
            typed += static_cast<char>(k);
            Write(std::string(1, static_cast<char>(k)));
            // Chosen at once when no further digit could make a number.
            if (next * 10 > n) {
                WriteLn();
                return next - 1;
            }
            continue;
        }
        if (k > 0 && k < 256 && typed.empty()) {
            auto key = upper(static_cast<uint8_t>(k));
            int found = -1, count = 0;
            for (int i = 0; i < n; ++i) {
                if (items[static_cast<std::size_t>(i)].key == key) {
                    if (found < 0) found = i;
                    ++count;
                }
            }
            if (count == 1) {
                zt::kit::WritePlain(std::string(1, static_cast<char>(k)));
                WriteLn();
                return found;
            }
        }
    }
}

}  // namespace

int RunMenu(const Menu& menu) {
    std::vector<Item> items;
    for (const auto& s : menu.items) items.push_back(parseItem(s));
    const int n = static_cast<int>(items.size());
    if (n == 0) return -1;
    if (!io::CallerHasScreen()) return runNumbered(menu, items);

    // The window: the widest item with a space either side, the title with
    // its frame corners, the items that fit; all within the screen.
    const int cols = io::ScreenColumns(), rows = io::DoorRows();
    const int shadowW = menu.style.shadow ? 2 : 0, shadowH = menu.style.shadow ? 1 : 0;
    int inner = static_cast<int>(menu.style.title.size()) + 2;
    for (const auto& it : items) inner = std::max(inner, static_cast<int>(it.text.size()) + 2);
    const int width = std::min(inner + 2, cols - shadowW);
    const int shown = std::min(n, rows - 2 - shadowH);
    if (width < 3 || shown < 1) return -1;
    const int height = shown + 2;
    int column = menu.column > 0 ? menu.column : (cols - width - shadowW) / 2 + 1;
    int line = menu.line > 0 ? menu.line : (rows - height - shadowH) / 2 + 1;
    column = std::max(1, std::min(column, cols - width - shadowW + 1));
    line = std::max(1, std::min(line, rows - height - shadowH + 1));

    Window w = OpenWindow(column, line, width, height, menu.style);
    struct Closer {
        Window& w;
        ~Closer() { CloseWindow(w); }
    } closer{w};
    const int itemWidth = w.textWidth;
    const auto attr = [](int a) { return static_cast<uint8_t>(a & 0xFF); };
    int sel = std::clamp(menu.start, 0, n - 1), top = 0;
    for (;;) {
        if (sel < top) top = sel;
        if (sel >= top + shown) top = sel - shown + 1;
        io::CellArea a = io::CopyCells(w.textLeft, w.textTop, itemWidth, shown);
        if (a.w == 0) return -1;
        for (int r = 0; r < a.h; ++r) {
            const Item& it = items[static_cast<std::size_t>(top + r)];
            const bool bar = top + r == sel;
            const uint8_t body = attr(bar ? menu.barAttribute : menu.style.textAttribute);
            const uint8_t key = attr(bar ? menu.barKeyAttribute : menu.keyAttribute);
            for (int c = 0; c < a.w; ++c) {
                int at = c - 1;  // a space before the text
                bool inText = at >= 0 && at < static_cast<int>(it.text.size());
                a.at(c, r)[0] = inText ? static_cast<uint8_t>(it.text[static_cast<std::size_t>(at)]) : ' ';
                a.at(c, r)[1] = inText && at == it.keyAt ? key : body;
            }
        }
        io::PaintCells(a, a.x, a.y + sel - top, zt::platform::Crt.textAttr);

        int k = GetKey();
        if (k == kKeyEnter) return sel;
        if (k == kKeyEscape) return -1;
        if (k == kKeyUp) {
            sel = sel > 0 ? sel - 1 : n - 1;
        } else if (k == kKeyDown) {
            sel = sel < n - 1 ? sel + 1 : 0;
        } else if (k == kKeyHome) {
            sel = 0;
        } else if (k == kKeyEnd) {
            sel = n - 1;
        } else if (k == kKeyPgUp) {
            sel = std::max(0, sel - shown);
        } else if (k == kKeyPgDn) {
            sel = std::min(n - 1, sel + shown);
        } else if (k > 0 && k < 256) {
            auto key = upper(static_cast<uint8_t>(k));
            int count = 0, next = -1;
            for (int i = 1; i <= n; ++i) {
                int j = (sel + i) % n;
                if (items[static_cast<std::size_t>(j)].key != key) continue;
                if (next < 0) next = j;
                ++count;
            }
            if (count == 1) return next;
            if (count > 1) sel = next;
        }
    }
}

namespace {

// The menu's keys, each letter in both cases, for the stop keys.
std::string bothCases(std::string_view keys) {
    std::string all;
    for (char c : keys) {
        auto b = static_cast<uint8_t>(c);
        all += c;
        if (isLetter(b)) all += static_cast<char>(b ^ 0x20);
    }
    return all.substr(0, 255);
}

// The key of keys that k is, or kNoKey.
int matchKey(std::string_view keys, int k) {
    if (k <= 0 || k >= 256) return kNoKey;
    for (char c : keys) {
        auto b = static_cast<uint8_t>(c);
        if (b == k || (isLetter(b) && upper(b) == upper(static_cast<uint8_t>(k)))) return b;
    }
    return kNoKey;
}

int waitForMenuKey(std::string_view keys, int first) {
    int chosen = matchKey(keys, first);
    while (chosen == kNoKey) chosen = matchKey(keys, GetKey());
    return chosen;
}

}  // namespace

int RunHotkeyMenu(std::string_view text, std::string_view keys) {
    if (keys.empty()) return kNoKey;
    SetStopKeys(bothCases(keys));
    Write(text);
    int first = kNoKey;
    if (IsOutputStopped()) {
        first = TakeStopKey();
    } else {
        SetStopKeys({});
    }
    return waitForMenuKey(keys, first);
}

int RunHotkeyMenuFile(std::string_view name, std::string_view keys) {
    if (keys.empty()) return kNoKey;
    int shown = DisplayFile(name, bothCases(keys), false);
    if (shown == kDisplayMissing) {
        std::string list;
        for (char c : keys) {
            if (static_cast<uint8_t>(c) <= ' ') continue;
            if (!list.empty()) list += '/';
            list += c;
        }
        zt::kit::WritePlain("[" + list + "] ");
    }
    return waitForMenuKey(keys, shown > kDisplayStopped ? shown : kNoKey);
}

}  // namespace zintrak

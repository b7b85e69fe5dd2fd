#include "printing/bpp_vcard_pages.h"

#include "obexapps/pim_osif.h"
#include "printing/bpp_files.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"
#include "win32/library.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

constexpr size_t kFieldChars = 1023;
constexpr DWORD kErrCannotOpen = 110;
constexpr DWORD kErrShortWrite = 29;
constexpr DWORD kEFail = 0x80004005;

constexpr const char* kPropertyNames[] = {
    "N",        "FN",          "NICKNAME", "ADR",      "ORG",       "TITLE",
    "ROLE",     "TEL",         "URL",      "EMAIL",    "NOTE",      "BDAY",
    "SPOUSE",   "ANNIVERSARY", "CHILDREN", "ASSISTANT", "MANAGER",  "GENDER",
    "NETMEETING_SERVER", "NETMEETING_ALIAS", "FREEBUSYADDRESS", "CAT"};

struct Formatter {
    const OsifFunctions* pim;
    std::string templ;
    std::string page;
    std::string folder;
    size_t perPage;
    size_t onPage = 0;
    size_t total = 0;
    int pages = 0;
    DWORD error = 0;
};

char SlotChar(size_t n) {
    return n <= 9 ? static_cast<char>('0' + n) : static_cast<char>('A' + (n - 10));
}

std::string Utf8(const char16_t* text) {
    std::string out(4 * (kFieldChars + 1), '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
    return out;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
    return out;
}

// Card texts go into XHTML as text, never as markup.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                    out += c;
        }
    }
    return out;
}

bool IsRunChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

struct Group {
    std::string name;
    std::string param;
    int index = -1;  // one digit, or -1 for every component
};

// The next group of a marker's run, from `pos`; false when no known property name starts there.
bool NextGroup(std::string_view run, size_t* pos, Group* g) {
    if (*pos >= run.size())
        return false;
    std::string_view rest = run.substr(*pos);
    size_t best = 0;
    for (const char* name : kPropertyNames) {
        const size_t n = std::char_traits<char>::length(name);
        if (rest.substr(0, n) == name && (rest.size() == n || rest[n] == '_') && n > best)
            best = n;
    }
    if (best == 0)
        return false;
    *g = Group{std::string(rest.substr(0, best)), "", -1};
    size_t p = best;
    if (p < rest.size() && rest[p] == '_') {
        const size_t end = std::min(rest.find('_', p + 1), rest.size());
        g->param = std::string(rest.substr(p + 1, end - p - 1));
        p = end;
        if (p < rest.size() && rest[p] == '_' && p + 1 < rest.size() &&
            std::isdigit(static_cast<unsigned char>(rest[p + 1]))) {
            size_t q = p + 1;
            while (q < rest.size() && std::isdigit(static_cast<unsigned char>(rest[q])))
                ++q;
            if (q - p - 1 == 1)
                g->index = rest[p + 1] - '0';
            p = q;
        }
        if (p < rest.size() && rest[p] == '_')
            ++p;  // the next group follows
    }
    *pos += p;
    return true;
}

bool ParamBeginsWith(const OsifFunctions* pim, const OsifProperty& prop, const std::string& param) {
    char16_t text[kFieldChars + 1];
    for (uint32_t i = 0; pim->GetPropParam(&prop, i, text, kFieldChars + 1) == kOsifOk; ++i) {
        std::string value = Utf8(text);
        for (std::string_view v : {std::string_view(value), std::string_view(value).substr(
                                                                 value.rfind('=') + 1)}) {
            if (v.size() >= param.size() &&
                std::equal(param.begin(), param.end(), v.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) ==
                           std::toupper(static_cast<unsigned char>(b));
                }))
                return true;
        }
    }
    return false;
}

// The text of a field marker's run for one card.
std::string FieldText(const OsifFunctions* pim, const OsifObject* card, std::string_view run) {
    size_t pos = 0;
    Group g;
    while (NextGroup(run, &pos, &g)) {
        OsifProperty prop{};
        bool found = false;
        for (uint32_t i = 0; pim->GetPropList(card, g.name.c_str(), i, &prop) == kOsifOk; ++i) {
            if (g.param.empty() || ParamBeginsWith(pim, prop, g.param)) {
                found = true;
                break;
            }
        }
        if (!found)
            continue;
        char16_t part[kFieldChars + 1];
        std::u16string text;
        if (g.index >= 0) {
            if (pim->GetProp(&prop, static_cast<uint32_t>(g.index), part, kFieldChars + 1) ==
                kOsifOk)
                text = part;
        } else {
            for (uint32_t c = 0; pim->GetProp(&prop, c, part, kFieldChars + 1) == kOsifOk; ++c) {
                if (c > 0)
                    text += u';';
                text += part;
            }
        }
        if (text.size() > kFieldChars)
            text.resize(kFieldChars);
        return Escaped(Utf8(text.c_str()));
    }
    return {};
}

// Removes every slot left empty, from its "_B_" through its "_E_".
void RemoveEmptySlots(std::string* page) {
    for (size_t b = page->find("_B_"); b != std::string::npos; b = page->find("_B_", b)) {
        const size_t e = page->find("_E_", b);
        if (e == std::string::npos)
            break;
        page->erase(b, e + 3 - b);
    }
}

void WritePage(Formatter& f) {
    if (f.onPage == 0)
        return;
    RemoveEmptySlots(&f.page);
    const std::string path = f.folder + "/xhtml" + std::to_string(f.pages + 1) + ".htm";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        f.error = kErrCannotOpen;
    } else {
        if (std::fwrite(f.page.data(), 1, f.page.size(), out) != f.page.size())
            f.error = kErrShortWrite;
        std::fclose(out);
    }
    f.total += f.onPage;
    f.onPage = 0;
    ++f.pages;
}

// The slot for the next card on the page: [begin of "_B_", begin of "_E_"), or none.
bool FindSlot(const std::string& page, char slot, size_t* begin, size_t* end) {
    for (size_t b = page.find("_B_"); b != std::string::npos; b = page.find("_B_", b + 3)) {
        if (b + 3 < page.size() && page[b + 3] == slot) {
            const size_t e = page.find("_E_", b + 4);
            if (e == std::string::npos)
                return false;
            *begin = b;
            *end = e;
            return true;
        }
    }
    return false;
}

void OnCard(int type, OsifObject* card, uint32_t parseStatus, void* context) {
    Formatter& f = *static_cast<Formatter*>(context);
    if (parseStatus != kOsifParseOk && parseStatus != kOsifParsePartial) {
        OBEX_TRACE(1, "BppFormatVCards-OnObjectCallback failed on line %d. error=%d", 1,
                   static_cast<int>(kEFail));
        if (card)
            f.pim->FreeObject(type, card);
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (f.onPage == 0)
            f.page = f.templ;
        size_t begin = 0, end = 0;
        if (!FindSlot(f.page, SlotChar(f.onPage + 1), &begin, &end)) {
            if (f.onPage == 0)
                break;  // the template has no usable slot: the card fails
            WritePage(f);
            continue;
        }
        std::string slot = f.page.substr(begin + 4, end - begin - 4);
        std::string filled;
        for (size_t p = 0; p < slot.size();) {
            const size_t m = slot.find("_F_", p);
            if (m == std::string::npos) {
                filled.append(slot, p, std::string::npos);
                break;
            }
            filled.append(slot, p, m - p);
            size_t q = m + 3;
            while (q < slot.size() && IsRunChar(slot[q]))
                ++q;
            filled += FieldText(f.pim, card, std::string_view(slot).substr(m + 3, q - m - 3));
            p = q;
        }
        f.page.replace(begin, end + 3 - begin, filled);
        if (++f.onPage >= f.perPage)
            WritePage(f);
        break;
    }
    f.pim->FreeObject(type, card);
}

}  // namespace

DWORD BppFormatVCards(const std::string& vcardPath, LONG cardsPerPage,
                      const std::string& templatePath, const std::string& folder) {
    Formatter f;
    f.pim = OsifLibrary();
    if (!f.pim || !f.pim->ReadObjects || !f.pim->FreeObject || !f.pim->GetPropList ||
        !f.pim->GetProp || !f.pim->GetPropParam) {
        OBEX_TRACE(1, "BppFormatVCards failed on line %d. error=%d", 1, 126);
        return 126;
    }
    if (DWORD err = BppReadFile(templatePath, &f.templ)) {
        OBEX_TRACE(1, "BppFormatVCards failed on line %d. error=%d", 2, static_cast<int>(err));
        return err;
    }
    f.folder = folder;
    f.perPage = cardsPerPage > 0 ? static_cast<size_t>(cardsPerPage) : 65535;
    const std::u16string path = Utf16(vcardPath);
    const OsifStatus status = f.pim->ReadObjects(path.c_str(), OnCard, &f);
    WritePage(f);
    DWORD result = f.error;
    if (result == 0 && f.total == 0)
        result = status != kOsifOk ? status : kBppNoCardWritten;
    if (result == 0)
        OBEX_TRACE(4, "BppFormatVCards OK");
    else
        OBEX_TRACE(1, "BppFormatVCards failed on line %d. error=%d", 3, static_cast<int>(result));
    return result;
}

std::vector<std::string> BppPagesOf(const std::string& folder) {
    std::vector<std::pair<int, std::string>> pages;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        int n = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "xhtml%d.ht%c", &n, &tail) == 2 && tail == 'm' &&
            name == "xhtml" + std::to_string(n) + ".htm")
            pages.emplace_back(n, entry.path().string());
    }
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> out;
    for (auto& p : pages)
        out.push_back(std::move(p.second));
    return out;
}

std::string BppTemplatePath(bool phoneBook) {
    return win32::SuiteDirectory() + (phoneBook ? "/bin/PhoneBookTemplate.htm"
                                                : "/bin/vCardTemplate.htm");
}

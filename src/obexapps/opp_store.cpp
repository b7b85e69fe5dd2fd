#include "obexapps/opp_store.h"

#include "obexapps/pim_if.h"
#include "platform/trace.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>

namespace {

struct SplitKind {
    const char* begin;
    const char* end;
    int pimType;
    const char* extension;
    DWORD CBTOPPServiceCfg::*action;
};

constexpr SplitKind kSplitTable[] = {
    {"BEGIN:VCARD", "END:VCARD", kPimTypeContacts, "vcf", &CBTOPPServiceCfg::m_acceptBusinessCards},
    {"BEGIN:VCALENDAR", "END:VCALENDAR", kPimTypeCalendar, "vcs",
     &CBTOPPServiceCfg::m_acceptCalendarItems},
    {"BEGIN:VMSG", "END:VMSG", kPimTypeMessages, "vmg", &CBTOPPServiceCfg::m_acceptEmailMessages},
    {"BEGIN:VNOTE", "END:VNOTE", kPimTypeNotes, "vnt", &CBTOPPServiceCfg::m_acceptNotes},
};

// The split passes over every line whose first byte is not the markers' first.
constexpr bool EveryBeginStartsWithB() {
    for (const SplitKind& kind : kSplitTable)
        if (kind.begin[0] != 'B') return false;
    return true;
}
static_assert(EveryBeginStartsWithB());

constexpr size_t kSplitLineBytes = 1023;

bool StartsWithNoCase(const std::string& line, const char* marker) {
    size_t n = std::strlen(marker);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != marker[i]) return false;
    return true;
}

const SplitKind* BeginKind(const std::string& line) {
    for (const SplitKind& kind : kSplitTable)
        if (StartsWithNoCase(line, kind.begin)) return &kind;
    return nullptr;
}

// Reads a received file in large blocks: the split scans every byte of every received object,
// many megabytes for a large file, and a call per byte would cost more than the transfer.
class SplitReader {
  public:
    explicit SplitReader(FILE* stream) : stream_(stream), buffer_(new char[kBlock]) {}

    // One line of at most 1023 bytes, its line feed included; false at the end.
    bool ReadLine(std::string& line) {
        line.clear();
        while (line.size() < kSplitLineBytes) {
            if (pos_ == len_ && !Refill()) break;
            const char* start = buffer_.get() + pos_;
            bool ended = false;
            const size_t take = TakePiece(kSplitLineBytes - line.size(), ended);
            line.append(start, take);
            if (ended) break;
        }
        return !line.empty();
    }
    // Moves to the start of the next line whose first byte is a B in either case, passing over
    // the lines before it as ReadLine would cut them, without copying them; false at the end.
    // Most of a large received file is lines that begin no object.
    bool SkipToLineStartingWithB() {
        size_t taken = 0;  // of the line being passed over
        for (;;) {
            if (pos_ == len_ && !Refill()) return false;
            if (taken == 0 && (static_cast<unsigned char>(buffer_[pos_]) | 0x20) == 'b') return true;
            bool ended = false;
            const size_t take = TakePiece(kSplitLineBytes - taken, ended);
            taken = ended || taken + take == kSplitLineBytes ? 0 : taken + take;
        }
    }

  private:
    // Moves past the buffered part of the current line, at most `limit` bytes, up to and with its
    // line feed (`ended` then set); how many bytes it passed. The buffer holds bytes at pos_.
    size_t TakePiece(size_t limit, bool& ended) {
        const char* start = buffer_.get() + pos_;
        const size_t room = std::min(limit, len_ - pos_);
        const void* feed = std::memchr(start, '\n', room);
        ended = feed != nullptr;
        const size_t take = ended ? static_cast<const char*>(feed) - start + 1 : room;
        pos_ += take;
        return take;
    }
    bool Refill() {
        len_ = std::fread(buffer_.get(), 1, kBlock, stream_);
        pos_ = 0;
        return len_ != 0;
    }
    static constexpr size_t kBlock = 64 * 1024;
    FILE* stream_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

DWORD ResultOfCategory(BYTE category) {
    switch (category) {
    case 1: return 0x81000136;
    case 2: return 0x81000134;
    case 3: return 0x81000135;
    case 4:
    case 7: return 0x81000137;
    default: return kOppFileOther;
    }
}

DWORD ResultOfStatus(DWORD status) {
    switch (status) {
    case 0:
    case 18: return 0;
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 14: case 15:
        return kOppPimStoreFailed;
    case 8: case 10: case 19: case 20: return kOppPimParseFailed;
    case kOppTypeRefused: return kOppNotAccepted;
    default: return kOppPimOther;
    }
}

bool IsParseOrTypeStatus(DWORD status) {
    return status == 8 || status == 10 || status == 17 || status == 19 || status == 20;
}

bool IsAbsolute(const WCHAR* folder) { return folder && folder[0] == u'/'; }

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

OppObjectList::~OppObjectList() {
    for (const OppObjectNode& node : nodes) btDeleteFile(node.tempPath.c_str(), nullptr);
}

const char* OppSaveActionName(DWORD action) {
    switch (action) {
    case kOppDoNotAccept: return "Do not accept";
    case kOppSaveToInbox: return "Save to Inbox folder";
    case kOppSaveToPim: return "Save to PIM";
    default: return "???";
    }
}

std::unique_ptr<OppObjectList> OppSplitObjects(const WCHAR* path, const CBTOPPServiceCfg& cfg) {
    FILE* in = btOpenFile(path, "rb", nullptr);
    if (!in) return nullptr;
    auto list = std::make_unique<OppObjectList>();
    SplitReader reader(in);
    std::string line;
    bool failed = false;
    while (!failed) {
        // Every object begins with "BEGIN:": only a line that begins with a B is read.
        if (!reader.SkipToLineStartingWithB() || !reader.ReadLine(line)) break;
        const SplitKind* kind = BeginKind(line);
        if (!kind) continue;  // lines before an object are dropped
        std::unique_ptr<WCHAR[]> temp = opp_get_temp_filename();
        FILE* out = temp ? btOpenFile(temp.get(), "wb", nullptr) : nullptr;
        if (!out) {
            if (temp) btDeleteFile(temp.get(), nullptr);
            failed = true;
            break;
        }
        list->nodes.push_back({temp.get(), kind->pimType, kind->extension, cfg.*(kind->action)});
        // Nested objects (a vCard inside a vMessage) stay inside the outer one.
        std::vector<const SplitKind*> open{kind};
        btWriteFile(line.data(), line.size(), out);
        while (!open.empty() && reader.ReadLine(line)) {
            btWriteFile(line.data(), line.size(), out);
            if (const SplitKind* nested = BeginKind(line))
                open.push_back(nested);
            else if (StartsWithNoCase(line, open.back()->end))
                open.pop_back();
        }
        failed = btFileError(out) != 0;
        btCloseFile(out);
    }
    btCloseFile(in);
    if (failed || list->nodes.empty()) return nullptr;
    return list;
}

void OppPimObjectCallback(int type, OsifObject* object, uint32_t status, void* context) {
    auto* c = static_cast<OppParseContext*>(context);
    if (status == kOsifParseUnparsable) {
        OBEX_TRACE(1, "OPP:  Error in PIM object stream");
        c->status = kOsifParseUnparsable;
        c->pim->FreeObject(type, object);
        return;
    }
    WCHAR name[kOppPathChars] = {};
    c->pim->GetObjectName(type, object, name, MAX_PATH);
    SanitizeFileNameW(name, c->name, MAX_PATH);
    if (c->name[0] == 0) BtWideCopy(c->name, u"Object", kOppPathChars);
    if (c->mask != kOppAnyType) {
        const char* version = object->version;
        bool allowed = false;
        switch (type) {
        case kPimTypeContacts:
            allowed = ((c->mask & kOppVCard21) && std::strcmp(version, "2.1") == 0) ||
                      ((c->mask & kOppVCard30) && std::strcmp(version, "3.0") == 0);
            break;
        case kPimTypeCalendar:
            allowed = ((c->mask & kOppVCal10) && std::strcmp(version, "1.0") == 0) ||
                      ((c->mask & kOppICal20) && std::strcmp(version, "2.0") == 0);
            break;
        case kPimTypeNotes: allowed = (c->mask & kOppVNote) != 0; break;
        case 3: case 4: case 5: allowed = (c->mask & kOppVMessage) != 0; break;
        default: break;
        }
        if (!allowed) {
            OBEX_TRACE(1, "OPP:  User's configuration doesn't allow this type (%d)", type);
            c->allowed = 0;
            c->status = kOppTypeRefused;
        }
    }
    if (c->allowed) {
        if (c->action == kOppSaveToInbox) {
            c->status = 0;
        } else if (c->action == kOppSaveToPim) {
            char match[kOsifIdSize] = {};
            if (c->pim->FindObject(type, object, match))
                c->status = c->pim->ModifyObject(type, match, object, 0);
            else
                c->status = c->pim->AddObject(type, object, match, 0);
        }
    }
    c->pim->FreeObject(type, object);
}

DWORD OppMoveToFolder(const WCHAR* source, const WCHAR* folder, const WCHAR* name,
                      OppTransferFile* record, BYTE* moved) {
    *moved = 0;
    if (!IsAbsolute(folder)) {
        OBEX_TRACE(1, "OPP:  Error - inbox folder '%s' is not an absolute path",
                   WideToTraceString(folder ? folder : u""));
        return 0x81000135;
    }
    WCHAR destination[kBtPartialPathChars];
    BtWideCopy(destination, folder, kBtPartialPathChars);
    btAppendPath(destination, name);
    if (BtWideEqual(destination, source)) return 0;
    // An inbox file of the same name is never replaced: the object takes "name_2.ext", ...
    std::u16string chosen(name);
    std::u16string stem = chosen, extension;
    if (size_t dot = chosen.rfind(u'.'); dot != std::u16string::npos && dot > 0) {
        stem = chosen.substr(0, dot);
        extension = chosen.substr(dot);
    }
    for (int n = 2; btFileExists(destination) || btFolderExists(destination); ++n) {
        if (n > 9999) return kOppFileOther;
        chosen = stem + u"_" + Wide(std::to_string(n).c_str()) + extension;
        BtWideCopy(destination, folder, kBtPartialPathChars);
        btAppendPath(destination, chosen.c_str());
    }
    if (BtWideLength(destination) >= kOppPathChars) return kOppPathTooLong;
    DWORD result = 0;
    BYTE category = 0;
    if (!btRenameFile(source, destination, &category)) {
        OBEX_TRACE(1, "OPP:  Error - Could not rename '%s' to '%s'", WideToTraceString(source),
                   WideToTraceString(destination));
        result = category == 11 ? kOppPathTooLong : ResultOfCategory(category);
    }
    BtWideCopy(record->path, destination, kOppPathChars);
    BtWideCopy(record->name, chosen.c_str(), kOppPathChars);
    *moved = 1;
    return result;
}

DWORD OppStoreReceivedFile(OppTransferFile* file, const WCHAR* inbox, BYTE forceAcceptCards,
                           WORD mask) {
    CPimIF pim(kPimIdDefault);
    std::u16string received(file->path);
    CBTOPPServiceCfg cfg;
    cfg.Read();
    if (forceAcceptCards && cfg.m_acceptBusinessCards == kOppDoNotAccept)
        cfg.m_acceptBusinessCards = kOppSaveToInbox;
    OBEX_TRACE(4, "OPP:  Settings for saving objects...");
    OBEX_TRACE(4, "      Business Cards:  %s", OppSaveActionName(cfg.m_acceptBusinessCards));
    OBEX_TRACE(4, "      Calendar Items:  %s", OppSaveActionName(cfg.m_acceptCalendarItems));
    OBEX_TRACE(4, "      Email Messages:  %s", OppSaveActionName(cfg.m_acceptEmailMessages));
    OBEX_TRACE(4, "      Notes:  %s", OppSaveActionName(cfg.m_acceptNotes));
    OBEX_TRACE(4, "      Other:  %s", cfg.m_acceptOther ? "Save to Inbox folder" : "Do not accept");
    OBEX_TRACE(4, "      Folder:  %s", WideToTraceString(inbox ? inbox : u""));
    OBEX_TRACE(4, "      Types Allowd:  0x%x", mask);

    DWORD result = 0;
    DWORD lastError = 0;
    bool receivedMoved = false;
    std::unique_ptr<OppObjectList> list = OppSplitObjects(received.c_str(), cfg);
    if (list) {
        for (OppObjectNode& node : list->nodes) {
            OppParseContext context{};
            context.action = node.action;
            context.mask = mask;
            context.allowed = 1;
            context.pim = &pim;
            pim.ReadObjects(node.tempPath.c_str(), OppPimObjectCallback, &context);
            DWORD library = static_cast<DWORD>(pim.LastStatus());
            DWORD status = context.status;
            lastError = library ? library : status;
            if (library == 0 && node.action == kOppSaveToInbox && context.allowed) {
                std::u16string name = std::u16string(context.name) + u"." + Wide(node.extension);
                BYTE moved = 0;
                result = OppMoveToFolder(node.tempPath.c_str(), inbox, name.c_str(), file, &moved);
                if (moved && result == 0) node.tempPath.clear();
            } else if (library == 0 && status == 0) {
                BtWideCopy(file->name, context.name, kOppPathChars);
            } else if (!context.allowed) {
                result = kOppNotAccepted;
            } else if (IsParseOrTypeStatus(lastError)) {
                if (cfg.m_acceptOther) {
                    OBEX_TRACE(1, "OPP:  Saving object to folder due to parse error (%d)",
                               static_cast<int>(lastError));
                    BYTE moved = 0;
                    std::u16string name(file->name);
                    result = OppMoveToFolder(node.tempPath.c_str(), inbox, name.c_str(), file, &moved);
                    if (moved && result == 0) node.tempPath.clear();
                } else {
                    result = kOppNotAccepted;
                }
            } else {
                result = kOppPimOther;
            }
        }
        // Nodes whose file was moved have an empty path: nothing to delete for them.
        std::erase_if(list->nodes, [](const OppObjectNode& node) { return node.tempPath.empty(); });
        list.reset();
    } else if (cfg.m_acceptOther) {
        OBEX_TRACE(1, "OPP:  File did not contain an object.  Save to Inbox as 'other' type.");
        BYTE moved = 0;
        std::u16string name(file->name);
        result = OppMoveToFolder(received.c_str(), inbox, name.c_str(), file, &moved);
        receivedMoved = moved && result == 0;
    } else {
        OBEX_TRACE(1, "OPP:  Could not parse the object stream");
        result = kOppNotAccepted;
    }
    if (!receivedMoved) {
        BYTE category = 0;
        if (!btDeleteFile(received.c_str(), &category)) {
            OBEX_TRACE(1, "OPP:  Error - Could not remove '%s'", WideToTraceString(received.c_str()));
            result = ResultOfCategory(category);
        }
    }
    if (result == 0 && lastError != 0) result = ResultOfStatus(lastError);
    return result;
}

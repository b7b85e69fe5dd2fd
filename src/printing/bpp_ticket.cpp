#include "printing/bpp_ticket.h"

#include <cstdio>

namespace {

void Decide(BppPrintTicket* t, DWORD bit, bool honoured) {
    (honoured ? t->accepted : t->refused) |= bit;
}

// The device-mode duplex value a Sides text names; 0 for none.
short DuplexOfSides(std::string_view sides) {
    if (BppEqualNoCase(sides, "one-sided"))
        return kDmDuplexSimplex;
    if (BppEqualNoCase(sides, "two-sided-long-edge"))
        return kDmDuplexLongEdge;
    if (BppEqualNoCase(sides, "two-sided-short-edge"))
        return kDmDuplexShortEdge;
    return 0;
}

}  // namespace

bool BppParseJobTicket(const BppPairList& request, const BppPrinterRecord& printer,
                       BppPrintTicket* ticket) {
    BppPrintTicket& t = *ticket;
    t = BppPrintTicket{};
    const BppDeviceMode& dm = printer.devMode;

    if (auto v = BppPairValue(request, "Copies")) {
        auto copies = BppParseUnsigned(*v);
        t.copies = copies.value_or(0);
        Decide(&t, kDmCopies, copies && *copies <= 1);
    }
    // Sides is held to the printer's own setting, as the orientation is: a two-sided request
    // on a one-sided printer must not be taken as honoured.
    if (auto v = BppPairValue(request, "Sides")) {
        const short wanted = DuplexOfSides(*v);
        const bool ok = (dm.fields & kDmDuplex) && dm.duplex >= 1 && dm.duplex <= 3 &&
                        wanted == dm.duplex;
        if (ok)
            t.duplex = static_cast<DWORD>(dm.duplex);
        Decide(&t, kDmDuplex, ok);
    }
    if (auto v = BppPairValue(request, "NumberUp")) {
        auto n = BppParseSigned(*v);
        const bool ok = n && (*n == 0 || *n == 1);
        if (ok)
            t.numberUp = 2;
        Decide(&t, kDmNumberUp, ok);
    }
    if (auto v = BppPairValue(request, "OrientationRequested")) {
        bool ok = (dm.fields & kDmOrientation) != 0;
        if (ok && dm.orientation == kDmOrientPortrait && !BppEqualNoCase(*v, "portrait"))
            ok = false;
        if (ok && dm.orientation == kDmOrientLandscape && !BppEqualNoCase(*v, "landscape"))
            ok = false;
        if (ok)
            t.orientation = static_cast<DWORD>(dm.orientation);
        Decide(&t, kDmOrientation, ok);
    }
    if (auto v = BppPairValue(request, "MediaSize")) {
        const short code = BppMediaCode(*v);
        t.paperSize = static_cast<DWORD>(code);
        Decide(&t, kDmPaperSize, code != 0 && (dm.fields & kDmPaperSize) && dm.paperSize == code);
    }
    if (auto v = BppPairValue(request, "PrintQuality")) {
        struct {
            const char* name;
            DWORD bit;
            short value;
        } const kQualities[] = {{"draft", 1, kDmResDraft},
                                {"normal", 2, kDmResMedium},
                                {"high", 4, kDmResHigh}};
        bool ok = false;
        for (const auto& q : kQualities)
            if (BppEqualNoCase(*v, q.name) && (BppPrintQualityMask(printer) & q.bit)) {
                t.printQuality = q.value;
                ok = true;
            }
        Decide(&t, kDmPrintQuality, ok);
    }
    if (auto v = BppPairValue(request, "MediaType")) {
        bool ok = false;
        if ((dm.fields & kDmMediaType) && dm.mediaType != 0)
            for (size_t i = 0; i < printer.mediaTypeNames.size() && i < printer.mediaTypes.size();
                 ++i)
                if (BppEqualNoCase(*v, printer.mediaTypeNames[i])) {
                    ok = printer.mediaTypes[i] == dm.mediaType;
                    break;
                }
        // The ticket carries the type it accepted, so that the print program gets it.
        if (ok)
            t.mediaType = dm.mediaType;
        Decide(&t, kDmMediaType, ok);
    }
    if (auto v = BppPairValue(request, "CancelOnLostLink"))
        t.cancelOnLostLink = BppEqualNoCase(*v, "true") ? 1 : 0;
    return t.refused == 0;
}

std::vector<std::string> BppPrintOptionArgs(const BppPrintTicket& t) {
    const struct {
        DWORD bit;
        char letter;
        DWORD value;
    } options[] = {
        {kDmCopies, 'c', t.copies},
        {kDmDuplex, 'd', t.duplex},
        {kDmNumberUp, 'n', t.numberUp},
        {kDmOrientation, 'o', t.orientation},
        {kDmPaperSize, 's', t.paperSize},
        {kDmPrintQuality, 'q', static_cast<DWORD>(t.printQuality)},
        {kDmMediaType, 't', t.mediaType},
    };
    std::vector<std::string> args;
    for (const auto& o : options)
        if (t.accepted & o.bit) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "-%c%x", o.letter, static_cast<unsigned>(o.value));
            args.emplace_back(buf);
        }
    return args;
}

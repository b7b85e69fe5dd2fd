#include "printing/bpp_records.h"

#include "printing/bpp_text.h"

namespace {

struct MediaRow {
    short code;
    const char* name;
};

// Searched in row order: a code names its first row, a name gives the code of its first row.
constexpr MediaRow kMediaTable[] = {
    {1, "na_letter_8.5x11in"},         {2, "na_letter_8.5x11in"},
    {3, "na_ledger_11x17in"},          {4, "na_ledger_11x17in"},
    {5, "na_legal_8.5x14in"},          {6, "na_invoice_5.5x8.5in"},
    {7, "na_executive_7.25x10.5in"},   {8, "iso_a3_297x420mm"},
    {9, "iso_a4_210x297mm"},           {10, "iso_a4_210x297mm"},
    {11, "iso_a5_148x210mm"},          {12, "iso_b4_250x353mm"},
    {13, "iso_b5_176x250mm"},          {14, "om_folio_210x330mm"},
    {15, "na_quarto_8.5x10.83in"},     {16, "na_10x14_10x14in"},
    {17, "na_ledger_11x17in"},         {18, "na_letter_8.5x11in"},
    {19, "na_number-9_3.875x8.875in"}, {20, "na_number-10_4.125x9.5in"},
    {21, "na_number-11_4.5x10.375in"}, {22, "na_number-12_4.75x11in"},
    {23, "na_number-14_5x11.5in"},     {27, "iso_dl_110x220mm"},
    {28, "iso_c5_162x229mm"},          {29, "iso_c3_324x458mm"},
    {30, "iso_c4_229x324mm"},          {31, "iso_c6_114x162mm"},
    {32, "iso_c6c5_114x229mm"},        {33, "iso_b4_250x353mm"},
    {34, "iso_b5_176x250mm"},          {35, "iso_b6_125x176mm"},
    {36, "om_italian_110x230mm"},      {37, "na_monarch_3.875x7.5in"},
    {38, "na_personal_3.625x6.5in"},   {39, "na_fanfold-us_11x14.875in"},
    {40, "na_fanfold-eur_8.5x12in"},   {41, "na_foolscap_8.5x13in"},
    {42, "iso_b4_250x353mm"},          {43, "jpn_hagaki_100x148mm"},
    {44, "na_9x11_9x11in"},            {45, "na_10x11_10x11in"},
    {46, "na_11x15_11x15in"},          {47, "om_invite_220x220mm"},
    {50, "na_letter-extra_9.5x12in"},  {51, "na_legal-extra_9.5x15in"},
    {52, "na_arch-b_12x18in"},         {53, "iso_a4-extra_235.5x322.3mm"},
    {55, "iso_a4_210x297mm"},          {63, "iso_a3-extra_322x445mm"},
    {64, "iso_a5-extra_174x235mm"},    {65, "iso_b5-extra_201x276mm"},
};
static_assert(std::size(kMediaTable) == 52);

}  // namespace

const char* BppPrinterState(const BppPrinterRecord& printer) {
    if (printer.status & kBppPrinterStoppedMask)
        return "stopped";
    if (printer.status & kBppPrinterProcessingMask)
        return "processing";
    return "idle";
}

const char* BppPrinterStateReasons(const BppPrinterRecord& printer) {
    static const struct {
        DWORD flag;
        const char* reason;
    } kReasons[] = {
        {kBppPrinterPaperJam, "media-jam"},          {kBppPrinterPaused, "paused"},
        {kBppPrinterDoorOpen, "door-open"},          {kBppPrinterTonerLow, "media-low"},
        {kBppPrinterPaperOut, "media-empty"},        {kBppPrinterOutputBinFull, "output-area-full"},
        {kBppPrinterNoToner, "marker-supply-empty"},
    };
    for (const auto& r : kReasons)
        if (printer.status & r.flag)
            return r.reason;
    return printer.status & kBppPrinterStoppedMask ? "attention-required" : "none";
}

const char* BppJobState(const BppSpoolerJob& job) {
    const DWORD s = job.status;
    if (s == 0)
        return "waiting";
    if (s & (kBppJobPrinting | kBppJobSpooling))
        return "printing";
    if (s & kBppJobPaused)
        return "stopped";
    if (s & (kBppJobPrinted | kBppJobComplete))
        return "completed";
    if (s & (kBppJobDeleting | kBppJobDeleted))
        return "cancelled";
    if (s & (kBppJobError | kBppJobOffline | kBppJobPaperOut | kBppJobUserIntervention))
        return "waiting";
    return "unknown";
}

DWORD BppPrintQualityMask(const BppPrinterRecord& printer) {
    const BppDeviceMode& dm = printer.devMode;
    if (dm.fields & kDmPrintQuality) {
        if (dm.printQuality == kDmResHigh)
            return 4;
        if (dm.printQuality == kDmResDraft)
            return 1;
    }
    return 2;
}

const char* BppMediaName(short paperCode) {
    for (const MediaRow& row : kMediaTable)
        if (row.code == paperCode)
            return row.name;
    return nullptr;
}

short BppMediaCode(std::string_view name) {
    for (const MediaRow& row : kMediaTable)
        if (BppEqualNoCase(name, row.name))
            return row.code;
    return 0;
}

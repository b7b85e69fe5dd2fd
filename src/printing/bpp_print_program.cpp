#include "printing/bpp_print_program.h"

#include "stack/obex/obex_trace.h"
#include "win32/handle.h"
#include "win32/process.h"

#include <atomic>

namespace {
std::atomic<BppDocumentPrinter> g_documentPrinter{nullptr};
}  // namespace

bool BppStartPrintProgram(const std::string& document, const std::vector<std::string>& options) {
    std::vector<std::string> argv{kBppPrintProgram};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(document);
    PROCESS_INFORMATION pi{};
    if (!win32::CreateProcessWithArguments(kBppPrintProgram, argv, nullptr, &pi)) {
        OBEX_TRACE(1, "BPP: the print program did not start for %s", document.c_str());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void BppSetDocumentPrinter(BppDocumentPrinter printer) {
    g_documentPrinter.store(printer);
}

void BppPrintDocument(const std::string& document, const BppPrintTicket* ticket) {
    const std::vector<std::string> options =
        ticket ? BppPrintOptionArgs(*ticket) : std::vector<std::string>{};
    if (BppDocumentPrinter printer = g_documentPrinter.load())
        printer(document, options);
    else
        BppStartPrintProgram(document, options);
}

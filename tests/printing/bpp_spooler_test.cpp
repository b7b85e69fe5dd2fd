// The spooler as the printer side reads it from a private CUPS scheduler: a held printer's state,
// only the jobs of BPP documents listed, and a cancelled job gone from the list.
#include "printing/bpp_soap.h"
#include "printing/bpp_spooler.h"
#include "support/private_cups.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Submit(const char* printer, const char* title) {
    char path[] = "/tmp/bpp-spooler-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    if (write(fd, "%PDF-1.4\n", 9) != 9) {
        close(fd);
        return 0;
    }
    close(fd);
    cupsSetServer(nullptr);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer, path, title, 0, nullptr);
    std::remove(path);
    return job;
}

TEST(BppSpoolerTest, HeldPrinterItsBppJobsAndACancel) {
    testsupport::PrivateCups cups({{"Office", "usb://Acme/Laser", true, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << "no CUPS scheduler: " << cups.error();
    BppSpooler& spooler = BppCupsSpooler();
    BppPrinterRecord printer;
    ASSERT_TRUE(spooler.ReadPrinter("Office", &printer));
    EXPECT_EQ(printer.name, "Office");
    EXPECT_STREQ(BppPrinterState(printer), "stopped");
    EXPECT_STREQ(BppPrinterStateReasons(printer), "paused");
    EXPECT_FALSE(spooler.ReadPrinter("Nowhere", &printer));

    // The printer is held: its jobs wait in the spooler.
    const int bpp = Submit("Office", kBppDocumentName);
    const int other = Submit("Office", "letter.pdf");
    ASSERT_GT(bpp, 0) << cupsLastErrorString();
    ASSERT_GT(other, 0);
    std::vector<BppSpoolerJob> jobs;
    ASSERT_TRUE(spooler.ListBppJobs("Office", &jobs));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].jobId, static_cast<DWORD>(bpp));
    EXPECT_STREQ(BppJobState(jobs[0]), "waiting");
    ASSERT_TRUE(spooler.ReadPrinter("Office", &printer));
    EXPECT_EQ(printer.jobCount, 2u);

    EXPECT_TRUE(spooler.CancelJob("Office", static_cast<DWORD>(bpp)));
    ASSERT_TRUE(spooler.ListBppJobs("Office", &jobs));
    EXPECT_TRUE(jobs.empty());
}

}  // namespace

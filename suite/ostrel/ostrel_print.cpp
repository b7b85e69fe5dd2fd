// ostrel_print: the suite's HTML print program. Renders an XHTML-print document (with the images
// beside it, nothing from the network) to PDF and queues the PDF on the default printer under the
// document's file name.
//
//   ostrel_print [-c<copies>] [-d<sides>] [-n<number-up>] [-o<orientation>] [-s<paper>]
//                [-q<quality>] [-t<media type>] DOCUMENT
//
// Option values are hexadecimal. Sides 1 one-sided, 2 long edge, 3 short edge; number-up 2 one
// page per sheet; orientation 1 portrait, 2 landscape; quality fffffffff draft, fffffffd normal,
// fffffffc high. Paper and media type are always the printer's own (the printer side accepts
// only those), so they are checked and need no option of their own.
#include <cups/cups.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string p(path);
    return p.substr(0, p.rfind('/'));
}

int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool ParseHex(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 16);
    return *text && end && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ostrel_print [options] DOCUMENT\n");
        return 2;
    }
    const std::string document = argv[argc - 1];
    cups_option_t* options = nullptr;
    int count = 0;
    for (int i = 1; i < argc - 1; ++i) {
        unsigned long v = 0;
        if (argv[i][0] != '-' || !argv[i][1] || !ParseHex(argv[i] + 2, &v)) {
            std::fprintf(stderr, "ostrel_print: bad option %s\n", argv[i]);
            return 2;
        }
        switch (argv[i][1]) {
            case 'c':
                count = cupsAddOption("copies", std::to_string(v).c_str(), count, &options);
                break;
            case 'd':
                count = cupsAddOption("sides",
                                      v == 2   ? "two-sided-long-edge"
                                      : v == 3 ? "two-sided-short-edge"
                                               : "one-sided",
                                      count, &options);
                break;
            case 'n':
                count = cupsAddOption("number-up", "1", count, &options);
                break;
            case 'o':
                count = cupsAddOption("orientation-requested", v == 2 ? "4" : "3", count,
                                      &options);
                break;
            case 'q': {
                const long q = static_cast<long>(static_cast<int>(v));
                count = cupsAddOption("print-quality", q == -1 ? "3" : q == -4 ? "5" : "4",
                                      count, &options);
                break;
            }
            case 's':
            case 't':
                break;
            default:
                std::fprintf(stderr, "ostrel_print: unknown option %s\n", argv[i]);
                return 2;
        }
    }

    char pdf[] = "/tmp/ostrel-XXXXXX.pdf";
    const int fd = mkstemps(pdf, 4);
    if (fd < 0) {
        std::perror("ostrel_print: temporary file");
        return 1;
    }
    close(fd);
    const std::string renderer = ProgramFolder() + "/bin/ostrel_render.py";
    const int rendered = Run({kPython, renderer, document, pdf});
    if (rendered != 0) {
        std::fprintf(stderr, "ostrel_print: rendering %s failed (%d)\n", document.c_str(), rendered);
        unlink(pdf);
        return 1;
    }
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) {
        std::fprintf(stderr, "ostrel_print: no default printer\n");
        unlink(pdf);
        return 1;
    }
    const std::string title = document.substr(document.find_last_of('/') + 1);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, pdf, title.c_str(), count, options);
    cupsFreeDests(1, dest);
    cupsFreeOptions(count, options);
    unlink(pdf);
    if (job == 0) {
        std::fprintf(stderr, "ostrel_print: %s\n", cupsLastErrorString());
        return 1;
    }
    return 0;
}

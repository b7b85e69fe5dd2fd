#include "win32/process.h"

#include "win32/detail/dispatcher.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/library.h"
#include "win32/thread.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace win32 {
namespace {

class ProcessObject : public HandleObject {
  public:
    explicit ProcessObject(pid_t pid) : pid(pid) {}
    bool IsSignalled(DWORD) const override { return finished; }
    const pid_t pid;
    // Under the dispatcher lock:
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
};

void Reap(std::shared_ptr<ProcessObject> process) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(process->pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    DWORD code = 0xFFFFFFFFu;
    if (got == process->pid) {
        if (WIFEXITED(status))
            code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            code = 128 + static_cast<DWORD>(WTERMSIG(status));
    }
    std::lock_guard held(detail::TheDispatcher().lock);
    process->exitCode = code;
    process->finished = true;
    detail::NotifyChanged(static_cast<const HandleObject*>(process.get()));
}

DWORD ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [&](size_t k) { return k < n && (line[k] == ' ' || line[k] == '\t'); };
    for (;;) {
        while (blank(i))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= n)
        return {};
    // The program name: quotes toggle, backslashes are plain characters.
    std::string program;
    bool quoted = false;
    for (; i < n && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    std::vector<std::string> args{std::move(program)};
    for (auto& a : SplitArguments(line.substr(i)))
        args.push_back(std::move(a));
    return args;
}

std::string ResolveProgram(std::string_view program) {
    if (program.find_first_of("/\\") != std::string_view::npos)
        return std::string(program);
    std::string name(program);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return SuiteDirectory() + "/" + name;
}

}  // namespace win32

namespace win32 {
namespace {

BOOL Spawn(std::string_view program, const std::vector<std::string>& args, char** env,
           LPCSTR currentDirectory, LPPROCESS_INFORMATION info) {
    if (program.empty() || args.empty() || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolveProgram(program);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (currentDirectory && *currentDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(ErrorFromErrno(rc));
        return FALSE;
    }
    auto process = std::make_shared<ProcessObject>(pid);
    std::thread(Reap, process).detach();
    info->hProcess = InsertHandle(process);
    info->hThread = InsertHandle(process);
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

}  // namespace

BOOL CreateProcessWithArguments(std::string_view program, const std::vector<std::string>& argv,
                                LPCSTR currentDirectory, LPPROCESS_INFORMATION info) {
    return Spawn(program, argv, environ, currentDirectory, info);
}

}  // namespace win32

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
    std::vector<std::string> args = win32::SplitCommandLine(commandLine ? commandLine : "");
    std::string program;
    if (applicationName && *applicationName) {
        program = applicationName;
        if (args.empty())
            args.push_back(program);
    } else if (!args.empty()) {
        program = args[0];
    }
    std::vector<char*> envp;
    char** env = environ;
    if (environment) {
        for (char* p = static_cast<char*>(environment); *p; p += std::strlen(p) + 1)
            envp.push_back(p);
        envp.push_back(nullptr);
        env = envp.data();
    }
    return win32::Spawn(program, args, env, currentDirectory, info);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto p = win32::LookupHandleAs<win32::ProcessObject>(process);
    if (!p || !exitCode) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard held(win32::detail::TheDispatcher().lock);
    *exitCode = p->exitCode;
    return TRUE;
}

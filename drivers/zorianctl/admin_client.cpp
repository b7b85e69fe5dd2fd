#include "drivers/zorianctl/admin_client.h"

#include "drivers/radio/codes.h"
#include "win32/device_frame.h"
#include "win32/device_socket.h"
#include "win32/error_text.h"
#include "win32/errors.h"

#include <algorithm>

namespace zorianctl {

std::string Unreachable(const std::string& socketPath, DWORD error) {
    std::string text = "cannot reach the radio at " + socketPath + ": " + Win32ErrorText(error);
    const auto slash = socketPath.rfind('/');
    std::string reason;
    if (error == ERROR_ACCESS_DENIED && slash != std::string::npos && slash > 0 &&
        !win32::CheckRadioFolder(socketPath.substr(0, slash), reason))
        return text + ": " + reason;
    if (error == ERROR_FILE_NOT_FOUND)
        return text + " (is zoriand running? start it with scripts/run)";
    if (error == ERROR_NOT_ENOUGH_MEMORY)
        return text + " (the radio holds its most controllers, zoriand --max-controllers; " +
               "remove some with zorianctl remove)";
    return text;
}

bool AdminCommand(const std::string& socketPath, const std::vector<std::string>& words,
                  std::string& out) {
    DWORD error = 0;
    auto conn = win32::ConnectRadio(socketPath, {win32::DeviceKind::Admin, 0}, "", error);
    if (!conn) {
        out = Unreachable(socketPath, error) + "\n";
        return false;
    }
    out.clear();
    // A long listing comes in parts: ask again from the first line not yet had.
    size_t lines = 0;
    for (;;) {
        std::vector<uint8_t> in;
        std::vector<std::string> sent = words;
        if (lines > 0)
            sent.insert(sent.begin(), "from=" + std::to_string(lines));
        for (const auto& w : sent) {
            in.insert(in.end(), w.begin(), w.end());
            in.push_back(0);
        }
        win32::DeviceReply reply = conn->Control(
            zorian::req::kAdminCommand, in,
            win32::frame::kMaxFrame - win32::frame::kReplyHeader);
        const std::string part(reply.out.begin(), reply.out.end());
        const size_t partLines = static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
        if (reply.ok) {
            out += part;
            conn->Close();
            return true;
        }
        if (reply.error == ERROR_MORE_DATA && partLines > 0) {
            out += part;
            lines += partLines;
            continue;
        }
        conn->Close();
        out = part.empty() ? "the radio at " + socketPath + " did not answer: " +
                                 Win32ErrorText(reply.error) + "\n"
                           : part;
        return false;
    }
}

}  // namespace zorianctl

/*
 * Keeps a last error in Windows numbering for each thread, together with the errno value it came
 * from when there was one, so that lastErrorReason can prefer the system's own text. It also reads
 * the program's own path from /proc/self/exe and sleeps on the standard clock.
 * setLastErrorFromErrno depends on SetLastError clearing the stored errno first.
 */
#include "host/platform/win_process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace Karsto {

namespace {

// Windows keeps the last error per thread; so does this.
thread_local uint32_t lastError = 0;
// The errno value the last error was set from, 0 when it was set as a Windows number.
thread_local int lastErrno = 0;

// Gives null for a number outside the enum, which makes lastErrorReason fall back to "Error <n>".
const char* textOf(WinError error) {
    switch (error) {
    case WinError::success: return "Success";
    case WinError::fileNotFound: return "No such file";
    case WinError::pathNotFound: return "No such directory";
    case WinError::accessDenied: return "Access denied";
    case WinError::invalidHandle: return "Invalid handle";
    case WinError::genFailure: return "Failure";
    case WinError::invalidParameter: return "Invalid parameter";
    case WinError::insufficientBuffer: return "The buffer is too small";
    case WinError::invalidName: return "Invalid name";
    case WinError::filenameTooLong: return "File name too long";
    case WinError::serviceAlreadyRunning: return "The service is already running";
    case WinError::serviceDoesNotExist: return "No such service";
    case WinError::failedServiceControllerConnect: return "No service manager to connect to";
    case WinError::serviceMarkedForDelete: return "The service was deleted meanwhile";
    case WinError::serviceExists: return "The service exists already";
    case WinError::serviceNotInExe: return "The service is not run by this process";
    }
    return nullptr;
}

// An errno value without a closer Windows match becomes genFailure; 0 becomes success.
WinError errorOfErrno(int error) {
    switch (error) {
    case 0: return WinError::success;
    case ENOENT: return WinError::fileNotFound;
    case ENOTDIR: return WinError::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return WinError::accessDenied;
    case EBADF: return WinError::invalidHandle;
    case EINVAL: return WinError::invalidParameter;
    case ENAMETOOLONG: return WinError::filenameTooLong;
    default: return WinError::genFailure;
    }
}

} // namespace

uint32_t GetLastError() { return lastError; }

void SetLastError(WinError error) {
    lastError = static_cast<uint32_t>(error);
    lastErrno = 0;
}

void setLastErrorFromErrno(int error) {
    SetLastError(errorOfErrno(error));
    // Stored after SetLastError, because SetLastError resets lastErrno to 0.
    lastErrno = error;
}

std::string lastErrorReason() {
    // A stored errno value takes precedence over the text of the Windows number.
    if (lastErrno != 0) return std::strerror(lastErrno);
    const char* text = textOf(static_cast<WinError>(lastError));
    return text != nullptr ? text : "Error " + std::to_string(lastError);
}

uint32_t GetModuleFileNameW(const void* module, char* buffer, uint32_t size) {
    if (module != nullptr || buffer == nullptr || size == 0) {
        SetLastError(WinError::invalidParameter);
        return 0;
    }
    // One byte more than fits, so a path of exactly size characters shows as cut.
    char path[4096 + 1];
    // readlink writes no NUL and returns the byte count, at most 4097 here; a result of 4097 means
    // the link is longer than the buffer.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) {
        setLastErrorFromErrno(errno);
        return 0;
    }
    const auto full = static_cast<size_t>(length);
    // Example: with size 10, a 10-character path gives kept = 9, buffer[9] = 0 and a return of 10
    // with insufficientBuffer.
    if (full >= size || full >= sizeof path) {
        const size_t kept = std::min<size_t>(size - 1, full);
        std::memcpy(buffer, path, kept);
        buffer[kept] = 0;
        SetLastError(WinError::insufficientBuffer);
        return size;
    }
    std::memcpy(buffer, path, full);
    buffer[full] = 0;
    // Cleared on success, so callers can tell a full fit from a cut path.
    SetLastError(WinError::success);
    return static_cast<uint32_t>(full);
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace Karsto

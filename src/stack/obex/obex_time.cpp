#include "stack/obex/obex_time.h"

#include <cstdio>
#include <ctime>

#include "stack/obex/obex_trace.h"

namespace {

// Reads exactly n decimal digits.
bool read_digits(const char*& p, int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
        v = v * 10 + (p[i] - '0');
    }
    p += n;
    *out = v;
    return true;
}

int days_in_month(int month) {
    switch (month) {
        case 2:
            return 29;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

}  // namespace

tOBEX_ERRORS obex_iso8601_to_time(const char* text, DWORD* seconds, BYTE* kind) {
    *kind = OBEX_TIME_NONE;
    int year, month, day, hour, minute, second;
    const char* p = text;
    bool ok = text != nullptr && read_digits(p, 4, &year) && read_digits(p, 2, &month) &&
              read_digits(p, 2, &day) && *p++ == 'T' && read_digits(p, 2, &hour) &&
              read_digits(p, 2, &minute) && read_digits(p, 2, &second);
    const bool utc = ok && *p == 'Z';
    ok = ok && (*p == '\0' || utc);
    ok = ok && year >= 1900 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(month) && hour >= 0 && hour <= 24 && minute <= 59 && second <= 59;
    if (!ok) {
        OBEX_TRACE(1, "OBEX Error converting time from 8601: %s", text ? text : "");
        return OBEX_ERR_HEADER;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t;
    if (utc) {
        // A 'Z' time is UTC whatever the local zone is.
        t = timegm(&tm);
        *kind = OBEX_TIME_UTC;
    } else {
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
        *kind = OBEX_TIME_LOCAL;
    }
    // Times the 32-bit field cannot hold (and a failed conversion) are stored as 0.
    *seconds = (t < 0 || t > static_cast<time_t>(0xFFFFFFFFu)) ? 0 : static_cast<DWORD>(t);
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_time_to_iso8601(tOBEX_SEQ* text, DWORD seconds, BYTE kind) {
    text->len = 0;
    text->data = OBEX_GetBuf(17);
    if (text->data == nullptr) {
        OBEX_TRACE(1, "OBEX ERROR! %s: %d: Unable to allocate Storage", "stack\\obex\\obex_enc",
                   __LINE__);
        return OBEX_ERROR;
    }
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    const bool utc = kind == OBEX_TIME_UTC;
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) {
        OBEX_TRACE(1, "OBEX Error: Invalid time value.");
        OBEX_FreeBuf(text->data);
        text->data = nullptr;
        return OBEX_ERROR;
    }
    int n = std::snprintf(reinterpret_cast<char*>(text->data), 17, "%04d%02d%02dT%02d%02d%02d%s",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, utc ? "Z" : "");
    if (n != static_cast<int>(utc ? OBEX_ISO8601_UTC_LEN : OBEX_ISO8601_LOCAL_LEN)) {
        OBEX_TRACE(1, "OBEX Error: Invalid time value.");
        OBEX_FreeBuf(text->data);
        text->data = nullptr;
        return OBEX_ERROR;
    }
    text->len = static_cast<DWORD>(n);
    return OBEX_SUCCESS;
}

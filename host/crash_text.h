#pragma once

// Text for crash lines, written while the process is failing: no allocation, no locale, only the
// caller's buffer. Shared by the POSIX signal handler and the Win32 exception filter.
namespace crash_text {

// Each appends at `pos`, keeps a terminating NUL within `capacity` and returns the new end.
inline int appendText(char *out, int pos, int capacity, const char *text)
{
    while (*text && pos < capacity - 1)
        out[pos++] = *text++;
    out[pos] = '\0';
    return pos;
}

inline int appendHex(char *out, int pos, int capacity, unsigned long long value, bool upper)
{
    const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value && n < 16);
    while (n > 0 && pos < capacity - 1)
        out[pos++] = digits[--n];
    out[pos] = '\0';
    return pos;
}

// "Unhandled SEH exception code=0x<CODE> address=0x<address>"; returns its length.
inline int formatSehMessage(char *out, int capacity, unsigned long code, unsigned long long address)
{
    int pos = appendText(out, 0, capacity, "Unhandled SEH exception code=0x");
    pos = appendHex(out, pos, capacity, code, true);
    pos = appendText(out, pos, capacity, " address=0x");
    return appendHex(out, pos, capacity, address, false);
}

} // namespace crash_text

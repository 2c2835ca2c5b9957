// Distinguished names and certificate ids as the SSF operations read them:
// hexadecimal certificate-hash ids, names parsed into OID=value strings and
// compared as lists, and serial numbers written as text.
#ifndef VELMORA_NAMES_H
#define VELMORA_NAMES_H

#include <mavik/wincrypt.h>

#include <list>
#include <string>

#include "velmora.h"

// Reads hexadecimal byte pairs, with white space allowed before, between
// and after pairs. With a null buffer it only counts. Returns 0 and sets
// `count` when the whole text was read; returns -1 and leaves `count` alone
// when a pair is broken (an odd digit count, white space or another
// character inside a pair).
VELMORA_VISIBLE int readFromHexString(const char* text, int length, unsigned char* buffer, unsigned int* count);

// Parses a distinguished name into strings of the form OID=value, one per
// name part. Returns 0, -1 for a part without keyword or '=', 24 for a part
// without value.
VELMORA_VISIBLE int parse_dn_string(char* text, int length, std::list<std::string>& parts);

// Replaces every "\u" followed by four hexadecimal digits with its
// character in the process's code page; anything else stays as it is.
VELMORA_VISIBLE int unescape_unicode_rdn(std::string& part);

// Whether every searched part equals some part of the certificate's name.
VELMORA_VISIBLE bool is_equal_dns(std::list<std::string>& searched, std::list<std::string>& certificate);

// A certificate integer as "0x" and lower-case hexadecimal digits, most
// significant byte first, without leading zero bytes ("0x0" for zero), and
// with one '0' digit before a first byte of 0x80 or more. The blob holds the
// integer least significant byte first, as CryptoAPI keeps serial numbers.
VELMORA_VISIBLE std::string BlobToHex(const CRYPTOAPI_BLOB& blob);

#endif

"""asn1gen: compiles our ASN.1 modules into C++ value structures, codecs and copies."""

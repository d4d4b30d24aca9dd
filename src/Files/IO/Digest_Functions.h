// The digest and base64 builtins: base64_encode, base64_decode, md5_string_utf8,
// md5_string_unicode, md5_file, sha1_string_utf8, sha1_string_unicode, sha1_file.
// Digests come back as lowercase hexadecimal text. The _unicode forms digest the
// text as 16-bit little-endian units (a character from U+10000 up as two units:
// its low 16 bits, then the rest); the _file forms read the save area first,
// then the bundle, and give "" for a file in neither place.
#pragma once

void InitDigestFunctions();

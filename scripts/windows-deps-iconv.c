/* iconv for the Windows build of poppler-cpp, which converts only between UTF-8 and UTF-16 (its
 * ustring). mingw-w64 has no iconv and Debian ships none for it, so scripts/windows-deps builds
 * this one into the Windows prefix. Other encodings are refused (EINVAL from iconv_open). */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

enum encoding { UTF8 = 1, UTF16LE, UTF16BE };

struct converter {
  enum encoding from, to;
};

static int encoding_of(const char *name) {
  if (strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0) return UTF8;
  if (strcasecmp(name, "UTF-16LE") == 0) return UTF16LE;
  if (strcasecmp(name, "UTF-16BE") == 0) return UTF16BE;
  return 0;
}

iconv_t iconv_open(const char *tocode, const char *fromcode) {
  int to = encoding_of(tocode), from = encoding_of(fromcode);
  if (!to || !from) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  struct converter *c = malloc(sizeof *c);
  if (!c) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  c->from = (enum encoding)from;
  c->to = (enum encoding)to;
  return c;
}

int iconv_close(iconv_t cd) {
  free(cd);
  return 0;
}

static uint32_t unit16(const unsigned char *p, enum encoding e) {
  return e == UTF16LE ? (uint32_t)(p[0] | p[1] << 8) : (uint32_t)(p[0] << 8 | p[1]);
}

/* Reads one code point: the bytes it took, 0 when the input ends inside it, -1 when invalid. */
static int decode(const unsigned char *p, size_t left, enum encoding e, uint32_t *cp) {
  if (e != UTF8) {
    if (left < 2) return 0;
    uint32_t u = unit16(p, e);
    if (u < 0xD800 || u > 0xDFFF) {
      *cp = u;
      return 2;
    }
    if (u > 0xDBFF) return -1;
    if (left < 4) return 0;
    uint32_t low = unit16(p + 2, e);
    if (low < 0xDC00 || low > 0xDFFF) return -1;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 4;
  }
  int n = p[0] < 0x80 ? 1 : p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
        : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : -1;
  if (n <= 1) {
    *cp = p[0];
    return n;
  }
  uint32_t v = p[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if ((size_t)i >= left) return 0;
    if ((p[i] & 0xC0) != 0x80) return -1;
    v = v << 6 | (p[i] & 0x3F);
  }
  /* Overlong forms, surrogates and values past U+10FFFF are not UTF-8. */
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return -1;
  *cp = v;
  return n;
}

static void put16(unsigned char *p, uint32_t u, enum encoding e) {
  p[e == UTF16LE ? 0 : 1] = (unsigned char)(u & 0xFF);
  p[e == UTF16LE ? 1 : 0] = (unsigned char)(u >> 8);
}

/* Writes one code point: the bytes it took, 0 when it does not fit. */
static int encode(uint32_t cp, unsigned char *p, size_t left, enum encoding e) {
  if (e != UTF8) {
    if (cp < 0x10000) {
      if (left < 2) return 0;
      put16(p, cp, e);
      return 2;
    }
    if (left < 4) return 0;
    put16(p, 0xD800 + ((cp - 0x10000) >> 10), e);
    put16(p + 2, 0xDC00 + ((cp - 0x10000) & 0x3FF), e);
    return 4;
  }
  int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if ((size_t)n > left) return 0;
  if (n == 1) {
    p[0] = (unsigned char)cp;
    return 1;
  }
  for (int i = n - 1; i > 0; --i) {
    p[i] = (unsigned char)(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  p[0] = (unsigned char)(lead[n] | cp);
  return n;
}

size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  const struct converter *c = cd;
  if (!inbuf || !*inbuf) return 0; /* no shift state to reset */
  while (*inbytesleft > 0) {
    uint32_t cp = 0;
    int in = decode((const unsigned char *)*inbuf, *inbytesleft, c->from, &cp);
    if (in <= 0) {
      errno = in == 0 ? EINVAL : EILSEQ;
      return (size_t)-1;
    }
    int out = encode(cp, (unsigned char *)*outbuf, *outbytesleft, c->to);
    if (out == 0) {
      errno = E2BIG;
      return (size_t)-1;
    }
    *inbuf += in;
    *inbytesleft -= (size_t)in;
    *outbuf += out;
    *outbytesleft -= (size_t)out;
  }
  return 0;
}

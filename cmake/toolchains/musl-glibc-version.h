/* Included ahead of every source of the musl build: the C++ library's
   configuration asks for a glibc of some version with this macro, and musl
   is none. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

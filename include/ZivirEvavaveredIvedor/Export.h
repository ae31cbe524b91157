// Symbol visibility of the classifier library.
//
// The library is built with hidden symbols by default; only what carries
// ZIVIR_API is visible to a host. Hosts include this header unchanged.
#ifndef ZIVIREVAVAVEREDIVEDOR_EXPORT_H
#define ZIVIREVAVAVEREDIVEDOR_EXPORT_H

// @def ZIVIR_API
// Marks what the classifier library exports: its one class.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_LIBRARY)
#define ZIVIR_API __declspec(dllexport)
#else
#define ZIVIR_API __declspec(dllimport)
#endif
#else
#define ZIVIR_API __attribute__((visibility("default")))
#endif

#endif

// What a program that links libvelmora.so sees of the value classes: only the
// declarations marked NORVANE_API; everything else of the library is hidden.
#ifndef NORVANE_VISIBILITY_H
#define NORVANE_VISIBILITY_H

#define NORVANE_API __attribute__((visibility("default")))

#endif  // NORVANE_VISIBILITY_H

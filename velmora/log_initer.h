// Opens the trace context of a module when the library loads, then calls
// `opened` (if any) for what had to wait for the trace, and closes the
// context when the library unloads.
#ifndef VELMORA_LOG_INITER_H
#define VELMORA_LOG_INITER_H

#include <ortane/support.h>

class DbTraceInitializer {
 public:
  DbTraceInitializer(const char* module, TSupportDbContext_*& context, void (*opened)() = nullptr);
  ~DbTraceInitializer();
  DbTraceInitializer(const DbTraceInitializer&) = delete;
  DbTraceInitializer& operator=(const DbTraceInitializer&) = delete;

 private:
  TSupportDbContext_*& context_;
};

#endif

// Opens the trace context of a module when the library loads and closes it
// when the library unloads.
#ifndef VELMORA_LOG_INITER_H
#define VELMORA_LOG_INITER_H

#include <ortane/support.h>

class DbTraceInitializer {
 public:
  DbTraceInitializer(const char* module, TSupportDbContext_*& context);
  ~DbTraceInitializer();
  DbTraceInitializer(const DbTraceInitializer&) = delete;
  DbTraceInitializer& operator=(const DbTraceInitializer&) = delete;

 private:
  TSupportDbContext_*& context_;
};

#endif

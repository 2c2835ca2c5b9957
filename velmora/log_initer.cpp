#include "log_initer.h"

#include "velmora.h"

TSupportDbContext_* velmora_db_ctx = nullptr;

DbTraceInitializer::DbTraceInitializer(const char* module, TSupportDbContext_*& context, void (*opened)())
    : context_(context) {
  support_print_done(context_);
  context_ = nullptr;
  context_ = support_print_init(nullptr, module, nullptr, 127);
  if (opened != nullptr) opened();
}

DbTraceInitializer::~DbTraceInitializer() {
  support_print_done(context_);
  context_ = nullptr;
}

// The trace opens after the configuration is read and closes before it is
// released (see gConfig's priority); what the configuration refused is
// traced as soon as it opens.
__attribute__((init_priority(2000))) static DbTraceInitializer log_inter("velmora", velmora_db_ctx,
                                                                          velmora::traceConfigurationWarnings);

// A command's report on standard output, written while the ending signals
// are held (endings::Hold) with its work in place, so that the work is kept
// only once all of the report is out. Where standard output can keep a
// writer waiting (a pipe nobody reads, a terminal stopped by Ctrl-S), the
// report is written without blocking, and its wait ends when an ending
// signal that the hold holds back comes or after a bound: then the caller
// takes the work back.
#ifndef MAVIKADM_REPORT_OUTPUT_H
#define MAVIKADM_REPORT_OUTPUT_H

#include <chrono>
#include <string>

#include "ending_signals.h"

namespace mavikadm {

// How writing a report ended.
struct ReportWrite {
  enum class End {
    written,    // all of it
    failed,     // a write failed, with `error`
    signalled,  // an ending signal came while it waited; it is still held
    late,       // not all of it was taken within the bound
  };
  End end = End::written;
  int error = 0;  // of failed: the errno of the write
};

// Writes `report` on standard output, waiting at most `limit` for it to be
// taken. Called under `hold`. A regular file or a block device is written as
// it is. Anything else is written through a descriptor that never blocks:
// one of its own where standard output opened anew is provably the same
// output (a pipe, a FIFO, a terminal whose own node is that terminal, never
// /dev/tty or a pty's master), so that the descriptions the command shares
// with others (a shell's terminal) keep their mode; else standard output
// itself, non-blocking until the report is done. Only a signal that `hold`
// holds back and that would end the command ends the wait; the stops a
// terminal brings on a background job (SIGTTOU, SIGTTIN) are held back
// meanwhile, so that its report goes out instead.
ReportWrite WriteReport(const std::string& report, std::chrono::seconds limit, const endings::Hold& hold);

}  // namespace mavikadm

#endif

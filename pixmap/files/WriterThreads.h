#ifndef WRITER_THREADS_H
#define WRITER_THREADS_H

// The threads a writer compresses on: as many as asked (SaveOptions::threads),
// or by default one per CPU of the process's affinity mask (what taskset or
// a batch scheduler gives it).
int writerThreads(int asked);

#endif

/* The entries behind the partial test library. */
#ifndef PARTIAL_KELVOR_SCRIPT_H
#define PARTIAL_KELVOR_SCRIPT_H

#include <kelvor.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A recording fake with boards 0 and 2 (product IDs 1000 and 1002) that
 * stalls every write but request 0xA0's. */
const KelvorEntries* PartialKelvorEntries(void);

#ifdef __cplusplus
}
#endif

#endif /* PARTIAL_KELVOR_SCRIPT_H */

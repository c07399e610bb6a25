/*
 * Checks that the linked jq library works by taking a tiny program through compile, start, next
 * and teardown in order.
 */
#include "Cinder/EmbeddedJQ.h"
#include "Cinder/JV.h"

#include <jq.h>

bool EmbeddedJQ::selfTest() {
    jq_state* jq = jq_init();
    if (!jq)
        return false;
    bool ok = false;
    if (jq_compile(jq, "1+1")) {
        jq_start(jq, jv_null(), 0);
        JV result(jq_next(jq));
        ok = result.kind() == JV_KIND_NUMBER && jv_number_value(result.get()) == 2;
    }
    jq_teardown(&jq);
    return ok;
}

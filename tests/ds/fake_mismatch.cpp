/* A consistent plug-in named vioreconf that registers version 1.1, which
 * the registration table does not give it. */
#include "fake_plugin.h"

static const prot_version_t mismatch_versions[] = { { 1, 1 } };
static const ds_plugin_desc_t mismatch_desc = {
    .chans = fake_chans,
    .services = fake_services,
    .versions = mismatch_versions,
    .lib_templates = fake_info,
};

DS_PLUGIN_ENTRY_POINTS(mismatch_desc)

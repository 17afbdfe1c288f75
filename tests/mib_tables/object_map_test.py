#!/usr/bin/env python3
"""doc/objects.md against the module's registration tables: every table,
column, scalar and notification of the sources is on the page with its OID,
type and access, and nothing else is; and the check itself notices a
column added to a table's column list and not to the page."""
import os
import re
import unittest

import object_map

SOURCE = os.environ["TARN_SOURCE_DIR"]
MIB = os.path.join(SOURCE, "src", "mib")
PAGE = os.path.join(SOURCE, "doc", "objects.md")


class ObjectMap(unittest.TestCase):
    def test_page_lists_what_the_module_registers(self):
        code = object_map.from_sources(MIB)
        kinds = [v[0] for v in code.values()]
        self.assertEqual((kinds.count("table"), kinds.count("scalar"), kinds.count("notification")),
                         (18, 14, 11), "the module's tables, scalars and notifications found")
        faults = object_map.differences(code, object_map.from_page(PAGE))
        self.assertEqual(faults, [], "doc/objects.md:\n" + "\n".join(faults))

    def test_a_column_missing_from_the_page_is_found(self):
        unit = os.path.join(MIB, "mib_vcpu_table.cpp")

        def read(path):
            with open(path) as f:
                text = f.read()
            if path == unit:
                # One more column, answered from a field the row has.
                text, n = re.subn(r"(MIB_COLUMN\(vcpu_data_t, 8, rec\.util_percent\),)",
                                  r"\1 MIB_COLUMN(vcpu_data_t, 9, rec.cid),", text)
                self.assertEqual(n, 1, "the vcpu column list")
            return text
        faults = object_map.differences(object_map.from_sources(MIB, read), object_map.from_page(PAGE))
        self.assertEqual(faults, ["R.1.1.3.1.1.9 (column ) is not on the page"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The layering check on a small tree with one include of each kind."""
import pathlib
import tempfile
import unittest

import check_layers

LAYERS = """# lowest first
src/Core
src/Audio src/Input
src/App
engines/hub
engines/worker
"""

FILES = {
    "src/Core/Logger.h": '#include <QString>\n',
    "src/Audio/Recorder.h": '#include "Core/Logger.h"\n#include "Audio/Wav.h"\n',
    "src/Audio/Wav.h": '',
    "src/Input/Paste.h": '#include "Audio/Recorder.h"\n',
    "src/Core/Clock.h": '#pragma once\n#include "App/Main.h"\n',
    "src/App/Main.h": '#include "Input/Paste.h"\n#include <hub/Client.h>\n',
    "engines/hub/Client.h": '#include <string>\n#include <QByteArray>\n',
    "engines/worker/Loop.h": '#include "hub/Client.h"\n#include "Core/Logger.h"\n',
    "src/Stray/Thing.h": '',
    "src/Core/Up.h": '#include "../App/Main.h"\n#include "Core/Gone.h"\n',
    "engines/worker/Qt.h": '#include <qstring.h>\n',
}


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.directory.name)
        (self.root / "cmake").mkdir()
        (self.root / "cmake" / "layers.txt").write_text(LAYERS)
        for name, text in FILES.items():
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_text(text)

    def tearDown(self):
        self.directory.cleanup()

    def test_reports_each_include_out_of_layer_with_its_file_and_line(self):
        problems, checked = check_layers.check(self.root, self.root / "cmake" / "layers.txt")
        self.assertEqual(checked, 14)
        self.assertEqual(sorted(problems), sorted([
            "src/Input/Paste.h:1: includes Audio/Recorder.h from src/Audio (layer 2), not below src/Input (layer 2)",
            "src/Core/Clock.h:2: includes App/Main.h from src/App (layer 3), not below src/Core (layer 1)",
            "src/App/Main.h:2: includes hub/Client.h from engines/hub, across from src/",
            "engines/hub/Client.h:2: engine code includes Qt (QByteArray)",
            "engines/worker/Loop.h:2: includes Core/Logger.h from src/Core, across from engines/",
            "src/Stray/Thing.h: its folder is in no layer of layers.txt",
            "src/Core/Up.h:1: includes ../App/Main.h from src/App (layer 3), not below src/Core (layer 1)",
            "src/Core/Up.h:2: includes Core/Gone.h, which is not in the tree",
            "engines/worker/Qt.h:1: engine code includes Qt (qstring.h)",
        ]))

    def test_a_listed_folder_that_is_gone_is_reported(self):
        layer_file = self.root / "cmake" / "layers.txt"
        layer_file.write_text(LAYERS + "src/Gone\n")
        problems, _ = check_layers.check(self.root, layer_file)
        self.assertIn(f"{layer_file}: lists src/Gone, which does not exist", problems)


if __name__ == "__main__":
    unittest.main()

"""python3 -m zivir.workbench PICTURE [--load FILE] [--port N] [--host H]"""

import sys

from .server import main

sys.exit(main())

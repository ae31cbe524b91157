"""A local web page to teach colour classes by pointing at a picture.

``python3 -m zivir.workbench PICTURE`` serves it on 127.0.0.1. Its JSON API
(``POST /api/classify``) classifies as the example host ``colorclass`` does
and is there for scripts too; see :mod:`zivir.workbench.teach`.
"""

from .picture import Picture, PictureError, decode, read
from .server import Workbench, make_server, url_of
from .teach import RequestError

__all__ = ["Picture", "PictureError", "RequestError", "Workbench", "decode", "make_server", "read",
           "url_of"]

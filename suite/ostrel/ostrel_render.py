"""Renders one XHTML-print document to PDF.

Usage: ostrel_render.py DOCUMENT PDF

Only files inside the document's own folder are read (the document and the images fetched
for it); every other address, on the network or elsewhere on the disk, is refused.
"""
import os
import sys
import urllib.parse

import weasyprint


def confined_fetcher(folder):
    def fetch(url):
        parsed = urllib.parse.urlparse(url)
        if parsed.scheme != "file" or parsed.netloc not in ("", "localhost"):
            raise ValueError("refused: %s" % url)
        path = os.path.realpath(urllib.parse.unquote(parsed.path))
        if os.path.commonpath([path, folder]) != folder:
            raise ValueError("refused: %s" % url)
        return weasyprint.default_url_fetcher(url)
    return fetch


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: ostrel_render.py DOCUMENT PDF\n")
        return 2
    document, pdf = sys.argv[1], sys.argv[2]
    folder = os.path.dirname(os.path.realpath(document))
    html = weasyprint.HTML(filename=document, url_fetcher=confined_fetcher(folder))
    html.write_pdf(pdf)
    return 0


if __name__ == "__main__":
    sys.exit(main())

# Exits 0 when every file named is well-formed XML, else prints why.
import sys
import xml.dom.minidom

for name in sys.argv[1:]:
    try:
        xml.dom.minidom.parse(name)
    except Exception as e:
        print("%s: %s" % (name, e))
        sys.exit(1)

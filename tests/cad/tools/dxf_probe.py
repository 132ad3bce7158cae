"""Reads DXF files with ezdxf and prints one JSON object per file on its own line:
the auditor's errors and fixes, the header variables, layers, entity counts, polyface sizes,
line and hatch extents. Used by the CAD writer tests as an outside reader."""
import json
import sys

import ezdxf
from ezdxf import recover


def probe(path):
    result = {"path": path}
    with open(path, "rb") as f:
        binary = f.read(22) == b"AutoCAD Binary DXF\r\n\x1a\x00"
    doc = None
    if not binary:  # the recovering reader takes text files only
        try:
            doc, auditor = recover.readfile(path)
        except Exception as error:  # a file ezdxf cannot read at all
            result["error"] = "%s: %s" % (type(error).__name__, error)
            return result
        result["recover_errors"] = [str(e.message) for e in auditor.errors]
    try:
        strict = ezdxf.readfile(path)
        audit = strict.audit()
        result["audit_errors"] = [str(e.message) for e in audit.errors]
        result["audit_fixes"] = [str(e.message) for e in audit.fixes]
    except Exception as error:
        result["audit_errors"] = ["%s: %s" % (type(error).__name__, error)]
        if doc is None:
            return result
        strict = doc
    header = strict.header
    result["version"] = strict.dxfversion
    for name in ("$EXTMIN", "$EXTMAX"):
        result[name] = list(header.get(name, (0, 0, 0)))
    result["$INSUNITS"] = header.get("$INSUNITS", None)
    result["$TDCREATE"] = header.get("$TDCREATE", None)
    result["custom"] = {k: v for k, v in header.custom_vars}
    layers = {}
    for layer in strict.layers:
        layers[layer.dxf.name] = {"color": layer.dxf.color,
                                  "true_color": layer.dxf.get("true_color", None)}
    result["layers"] = layers
    counts = {}
    per_layer = {}
    polyfaces = []
    colors = set()
    lo = [float("inf")] * 3
    hi = [float("-inf")] * 3

    def grow(p):
        for i in range(3):
            v = p[i] if i < len(p) else 0.0
            lo[i] = min(lo[i], v)
            hi[i] = max(hi[i], v)

    for e in strict.modelspace():
        kind = e.dxftype()
        counts[kind] = counts.get(kind, 0) + 1
        per_layer.setdefault(e.dxf.layer, {}).setdefault(kind, 0)
        per_layer[e.dxf.layer][kind] += 1
        colors.add(e.dxf.color)
        if kind == "LINE":
            grow(e.dxf.start)
            grow(e.dxf.end)
        elif kind == "POLYLINE":
            vertices = [v for v in e.vertices if v.is_poly_face_mesh_vertex]
            faces = [v for v in e.vertices if v.is_face_record]
            polyfaces.append({"layer": e.dxf.layer, "vertices": len(vertices), "faces": len(faces),
                              "declared_vertices": e.dxf.m_count, "declared_faces": e.dxf.n_count,
                              "true_color": e.dxf.get("true_color", None)})
            for v in vertices:
                grow(v.dxf.location)
        elif kind == "HATCH":
            for path in e.paths:
                for v in getattr(path, "vertices", []):
                    grow((v[0], v[1], e.dxf.elevation[2]))
    result["counts"] = counts
    result["per_layer"] = per_layer
    result["polyfaces"] = polyfaces
    result["entity_colors"] = sorted(colors)
    result["bounds"] = [lo, hi] if lo[0] != float("inf") else None
    vport = strict.viewports.get("*Active")
    if vport:
        v = vport[0]
        result["vport"] = {"center": list(v.dxf.center), "height": v.dxf.height, "aspect": v.dxf.aspect_ratio}
    try:
        props = strict.rootdict.get("DWGPROPS")
        if props is not None:
            result["dwgprops"] = {str(tag.code): tag.value for tag in props.tags if tag.code in (2, 3, 4, 6, 7)}
    except Exception:
        pass
    return result


for path in sys.argv[1:]:
    print(json.dumps(probe(path)), flush=True)

# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The bill of materials (CycloneDX 1.6): every artefact the run made, the
program in each, with its SHA-256 and SHA-512, the libraries each program
holds (from notices.py's libraries.json) and what holds what; its time the
release's, its serial number from its own content, so a rebuild gives the
same bytes."""
import hashlib
import json
import os
import time
import uuid
from pathlib import Path

from releasing.notices import DEBIAN, ZANDREL, ZANDREL_LICENCE, ZANDREL_TERMS

def hashes(path):
    content = Path(path).read_bytes()
    return [{"alg": "SHA-256", "content": hashlib.sha256(content).hexdigest()},
            {"alg": "SHA-512", "content": hashlib.sha512(content).hexdigest()}]

def properties(filename, executable, archive, structured, more):
    # The properties BSI TR-03183-2 asks of each component, then MORE's.
    return [{"name": "bsi:component:filename", "value": filename},
            {"name": "bsi:component:executable", "value": "executable" if executable else "non-executable"},
            {"name": "bsi:component:archive", "value": "archive" if archive else "no archive"},
            {"name": "bsi:component:structured", "value": "structured" if structured else "unstructured"},
            *({"name": name, "value": value} for name, value in more.items())]

def component(kind, ref, name, version, **fields):
    return {"type": kind, "bom-ref": ref, "supplier": ZANDREL, "manufacturer": ZANDREL, "name": name,
            "version": version, **fields}

def purl(library):
    name, _, architecture = library["package"].partition(":")
    version = library["version"].replace(":", "%3A").replace("+", "%2B")
    return f"pkg:deb/debian/{name}@{version}?arch={architecture or library['architecture']}"

def make(maker):
    """The bill of the artefacts the run made, beside them."""
    bill_of_materials(maker.out / maker.registry.names("bill_of_materials")[0], maker.made.rows(), maker.registry,
                      maker.plan["commit"], maker.epoch)

def bill_kind(registry, artefact):
    """The kind of ARTEFACT as the bill names it: the ending of its kind's names; the source release's, source."""
    kind = registry.kind_of(artefact)
    return "source" if kind == "source" else registry.names(kind)[0].rsplit(".", 1)[-1]

def bill_of_materials(path, rows, registry, commit, epoch):
    """A CycloneDX 1.6 bill of materials of the artefacts beside PATH that ROWS
    name (with the program's path in it, its file and build folder), and their libraries."""
    version = registry.version
    licence = {"license": {"id": ZANDREL_LICENCE, "text": {"content": ZANDREL_TERMS.read_text(encoding="utf-8")},
                           "acknowledgement": "concluded"}}
    artefacts, libraries_seen, dependencies = [], {}, []
    for artefact, inside, program_file, build in rows:
        entry = component("file", artefact, artefact, version, hashes=hashes(path.parent / artefact),
                          licenses=[licence], properties=properties(artefact, False, True, True, {
                              "zandrel:kind": bill_kind(registry, artefact)}))
        artefacts.append(entry)
        if not inside:  # the source release, which holds no program
            dependencies.append({"ref": artefact, "dependsOn": []})
            continue
        program_ref = f"{artefact}/{inside}"
        library_refs = []
        for library in json.loads((Path(build) / "libraries.json").read_text(encoding="utf-8")):
            ref = purl(library)
            library_refs.append(ref)
            libraries_seen.setdefault(ref, component(
                "library", ref, library["source"], library["version"], supplier=DEBIAN,
                manufacturer={"name": library["creator"], "url": [library["url"]]},
                licenses=[{"expression": library["licence"], "acknowledgement": "concluded"}], purl=ref,
                properties=properties(", ".join(library["files"]), False, True, True, {
                    "debian:package": library["package"],
                    "debian:source": f"{library['source']} {library['source_version']}"})))
        dependencies.append({"ref": program_ref, "dependsOn": library_refs})
        entry["components"] = [component(
            "application", program_ref, "Zandrel", version, hashes=hashes(program_file), licenses=[licence],
            properties=properties(os.path.basename(inside), True, False, False, {"zandrel:path": inside}))]
        dependencies.append({"ref": artefact, "dependsOn": [program_ref]})
    dependencies.append({"ref": "zandrel", "dependsOn": [a["bom-ref"] for a in artefacts]})
    # Each library's entry too, empty: whatever one needs of another, the
    # program holds, and names among its own.
    dependencies += [{"ref": ref, "dependsOn": []} for ref in libraries_seen]
    write_bom({
        "bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": "", "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "scripts/release.py",
                                      "version": version, "supplier": ZANDREL}]},
            "manufacturer": ZANDREL,
            "component": component("application", "zandrel", "Zandrel", version, licenses=[licence],
                                   properties=[{"name": "zandrel:commit", "value": commit}]),
        },
        "components": artefacts + list(libraries_seen.values()),
        "dependencies": dependencies,
    }, path)

def write_bom(bom, path):
    """Written with a serial number made from the bill's own content: the same for the same release."""
    bom["serialNumber"] = ""
    content = json.dumps(bom, sort_keys=True).encode()
    bom["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(content).hexdigest()))
    Path(path).write_text(json.dumps(bom, indent=2) + "\n", encoding="utf-8")

def updated(path, programs):
    """The bill with the sums made afresh of each artefact PROGRAMS names
    (beside the bill) and of the program file in it, found by its reference:
    what signing changes."""
    bom = json.loads(path.read_text(encoding="utf-8"))
    for entry in bom["components"]:
        if entry["name"] in programs:
            entry["hashes"] = hashes(path.parent / entry["name"])
            program_ref = next(dependency["dependsOn"][0] for dependency in bom["dependencies"]
                               if dependency["ref"] == entry["bom-ref"])
            for inner in entry.get("components", []):
                if inner["bom-ref"] == program_ref:
                    inner["hashes"] = hashes(programs[entry["name"]])
    write_bom(bom, path)

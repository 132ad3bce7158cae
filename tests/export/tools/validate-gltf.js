// Prints the glTF validator's counts of errors and warnings for one .gltf or .glb file and
// exits 1 when it reports an error. Resources beside the file are read from its folder.
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const file = process.argv[2];
const asset = fs.readFileSync(file);
validator.validateBytes(new Uint8Array(asset), {
    uri: path.basename(file),
    externalResourceFunction: (uri) => new Promise((resolve, reject) => {
        fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) => {
            if (err) reject(err.toString()); else resolve(new Uint8Array(data));
        });
    }),
}).then((report) => {
    const issues = report.issues;
    console.log(`errors=${issues.numErrors} warnings=${issues.numWarnings}`);
    for (const m of issues.messages) if (m.severity === 0) console.log(`${m.code} ${m.pointer || ''} ${m.message}`);
    process.exit(issues.numErrors > 0 ? 1 : 0);
}).catch((error) => {
    console.log(`failed: ${error}`);
    process.exit(2);
});

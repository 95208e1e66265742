// The application as the windowless launcher runs it when started from Explorer,
// a shortcut or a scheduler: with no standard handles of its caller's. It writes
// to its standard output and error like any command-line program, which must not
// disturb it (a failed write would end it before the report); then it writes
// what it received (its arguments and its installation root) as JSON to the file
// NODE_REPORT names, and exits with the code given as --exit=N, as the example
// application does.
'use strict';

const fs = require('node:fs');

const args = process.argv.slice(2);
console.log('to standard output');
console.error('to standard error');
process.stdout.write('and once more\n');

const report = {
  arguments: args,
  DAXO_DIST_DIR: process.env.DAXO_DIST_DIR ?? null,
};
fs.writeFileSync(process.env.NODE_REPORT, JSON.stringify(report));

const exitArgument = args.findLast((arg) => arg.startsWith('--exit='));
process.exitCode = exitArgument === undefined ? 0 : Number(exitArgument.slice('--exit='.length)) | 0;

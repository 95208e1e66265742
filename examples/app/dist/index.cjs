// The example application. It shows what the launcher handed it (its arguments,
// its installation root and the OpenSSL settings) and exits with the code given
// by an argument --exit=N: decimal, or hexadecimal such as 0xC000013A for a full
// 32-bit Windows code. Without one it exits with 0.
'use strict';

const args = process.argv.slice(2);

console.log(`arguments: ${JSON.stringify(args)}`);
for (const name of ['DAXO_DIST_DIR', 'OPENSSL_CONF', 'OPENSSL_MODULES']) {
  console.log(`${name}: ${process.env[name] ?? '(not set)'}`);
}

const exitArgument = args.findLast((arg) => arg.startsWith('--exit='));
// `| 0` gives the signed 32-bit form that a Windows exit code takes in Node.
process.exitCode = exitArgument === undefined ? 0 : Number(exitArgument.slice('--exit='.length)) | 0;

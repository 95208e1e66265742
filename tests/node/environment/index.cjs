// The application as the checks of the environment run it: for each name given
// as an argument, a line "N: VALUE" with the argument's index and the value that
// process.env holds for that name, as JSON (null where it has none).
'use strict';

process.argv.slice(2).forEach((name, index) => {
  console.log(`${index}: ${JSON.stringify(process.env[name] ?? null)}`);
});

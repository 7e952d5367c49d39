// Command lines of the stand-ins: "--name value" and "--name=value", switches, --help.

export function wholeNumber(name, text, min, max = Infinity) {
  if (!/^\d+$/.test(String(text))) throw new Error(`${name} needs a whole number, got "${text}"`);
  const n = Number(text);
  if (n < min || n > max) {
    throw new Error(max === Infinity ? `${name} must be at least ${min}` : `${name} must be ${min}..${max}`);
  }
  return n;
}

// Fills `opts` (which holds the defaults) from argv: `switches` maps a flag to the option it
// sets and the value it sets, `values` maps a flag to the option that takes the following text.
// Yields { help: true } for --help or -h; throws on an unknown flag or a missing value.
export function readOptions(argv, opts, { switches = {}, values = {} }) {
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (arg === '--help' || arg === '-h') return { help: true };
    if (switches[arg]) {
      const [option, setTo] = switches[arg];
      opts[option] = setTo;
    } else if (values[arg]) {
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
        value = argv[++i];
      }
      opts[values[arg]] = value;
    } else throw new Error(`unknown option ${arg}`);
  }
  return opts;
}

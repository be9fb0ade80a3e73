import { configure } from "@testing-library/preact";

// waitFor and findBy* allow for a busy machine (their own default is 1 s).
configure({ asyncUtilTimeout: 20_000 });

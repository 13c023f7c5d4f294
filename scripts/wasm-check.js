console.log("check skipped")

using System;
using System.ComponentModel.DataAnnotations;
using System.ComponentModel.DataAnnotations.Schema;

namespace YourNamespace.Models
{
    [Table("pairs")]
    public class Pairs
    {
        [Column("a")]
        public int A { get; set; }

        [StringLength(40)]
        [Column("b")]
        public string B { get; set; }

    }
}
